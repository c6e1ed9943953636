// One value that changes often (the playback position), kept outside the view that
// owns it: only the components that show it re-render when it changes.

import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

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

// The store's value; the component renders again when `shown` of it changes (by
// identity; the value itself without `shown`), so a change that would look the same is
// not rendered. The value returned is the one of the latest render.
export function useValue<T>(store: ValueStore<T>, shown: (value: T) => unknown = (value) => value): T {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const value = store.get();
  const rendered = useRef<unknown>(undefined);
  rendered.current = shown(value);
  const view = useRef(shown);
  view.current = shown;
  useLayoutEffect(() => {
    const changed = () => {
      if (view.current(store.get()) !== rendered.current) (rerender as () => void)();
    };
    const unsubscribe = store.subscribe(changed);
    // A change between the render and this subscription.
    changed();
    return unsubscribe;
  }, [store]);
  return value;
}
