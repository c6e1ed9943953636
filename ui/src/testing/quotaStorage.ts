// A stand-in for the page's local storage with WebKit's quota: all keys and values
// together may hold 5 MiB; a write beyond that throws WebKit's QuotaExceededError and
// changes nothing. A text counts one byte a character, or two where it has a character
// beyond Latin-1 (WebKit then holds it in 16 bits; it also does so for some texts whose
// characters are all Latin-1, which a stand-in cannot tell). Install it with `useQuotaStorage()`; what it
// holds outlives a reload of the page's modules, as local storage outlives a restart.

import { vi } from 'vitest';

export const QUOTA_BYTES = 5 * 1024 * 1024;

export const storedBytes = (text: string): number => (/[^\u0000-\u00ff]/.test(text) ? 2 : 1) * text.length;

export class QuotaStorage implements Storage {
  private items = new Map<string, string>();

  constructor(readonly quotaBytes = QUOTA_BYTES) {}

  get length(): number {
    return this.items.size;
  }

  // Bytes held by all keys and values together.
  used(): number {
    let total = 0;
    for (const [key, value] of this.items) total += storedBytes(key) + storedBytes(value);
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
    const after = this.used() - (before === undefined ? 0 : storedBytes(k) + storedBytes(before)) + storedBytes(k) + storedBytes(v);
    if (after > this.quotaBytes) {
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
export function useQuotaStorage(quotaBytes = QUOTA_BYTES): QuotaStorage {
  const storage = new QuotaStorage(quotaBytes);
  vi.stubGlobal('localStorage', storage);
  return storage;
}
