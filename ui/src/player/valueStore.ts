// One value that changes often (the playback position), kept outside the view that
// owns it: only the components that show it re-render when it changes.

import { useLayoutEffect, useReducer } from 'preact/hooks';

export class ValueStore<T> {
  private listeners = new Set<() => void>();

  constructor(private value: T) {}

  get = (): T => this.value;

  set = (value: T): void => {
    if (value === this.value) return;
    this.value = value;
    for (const listener of [...this.listeners]) listener();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
}

export function useValue<T>(store: ValueStore<T>): T {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const value = store.get();
  useLayoutEffect(() => {
    const unsubscribe = store.subscribe(rerender as () => void);
    // A change between the render and this subscription.
    if (store.get() !== value) (rerender as () => void)();
    return unsubscribe;
  }, [store]);
  return value;
}

