// A stand-in for the page's local storage with WebKit's quota: all keys and values
// together may hold 5 MiB of characters; a write beyond that throws WebKit's
// QuotaExceededError and changes nothing. Install it with `useQuotaStorage()`; what it
// holds outlives a reload of the page's modules, as local storage outlives a restart.

import { vi } from 'vitest';

export const QUOTA_CHARS = 5 * 1024 * 1024;

export class QuotaStorage implements Storage {
  private items = new Map<string, string>();

  constructor(readonly quotaChars = QUOTA_CHARS) {}

  get length(): number {
    return this.items.size;
  }

  // Characters held by all keys and values together.
  used(): number {
    let total = 0;
    for (const [key, value] of this.items) total += key.length + value.length;
    return total;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    return this.items.get(String(key)) ?? null;
  }

  setItem(key: string, value: string): void {
    const k = String(key);
    const v = String(value);
    const before = this.items.get(k);
    const after = this.used() - (before === undefined ? 0 : k.length + before.length) + k.length + v.length;
    if (after > this.quotaChars) {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    this.items.set(k, v);
  }

  removeItem(key: string): void {
    this.items.delete(String(key));
  }

  clear(): void {
    this.items.clear();
  }
}

// Replaces `window.localStorage` for the rest of the test file (until
// `vi.unstubAllGlobals()`); answers the stand-in.
export function useQuotaStorage(quotaChars = QUOTA_CHARS): QuotaStorage {
  const storage = new QuotaStorage(quotaChars);
  vi.stubGlobal('localStorage', storage);
  return storage;
}
