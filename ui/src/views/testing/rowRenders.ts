// Counts the renders of library rows, by row: every render of a row makes one element
// carrying the row's key attribute. Queue rows carry none.

import { options, type VNode } from 'preact';
import { afterEach } from 'vitest';

let stopCounting: (() => void) | null = null;

afterEach(() => stopCounting?.());

// Starts counting; `take()` gives the keys of the rows rendered since the last take.
export function countRowRenders(attribute: 'data-path' | 'data-track-id') {
  stopCounting?.();
  const rendered = new Set<string>();
  const before = options.vnode;
  options.vnode = (vnode: VNode) => {
    if (typeof vnode.type === 'string') {
      const key = (vnode.props as Record<string, unknown>)[attribute];
      if (typeof key === 'string') rendered.add(key);
    }
    before?.(vnode);
  };
  stopCounting = () => {
    options.vnode = before;
    stopCounting = null;
  };
  return {
    take(): string[] {
      const keys = [...rendered].sort();
      rendered.clear();
      return keys;
    },
  };
}
