// What a library list shows per row besides the row's own record: marks (current,
// queued, being analysed) and, where a row's record is replaced while listed, its latest
// record, both by row key. Each row listens to its own key only, so a change re-renders
// the rows it concerns and never the list: with thousands of rows listed, one analysis
// result, one "+" or one play costs what one row costs. Which rows the search hides is
// kept here too; the list's blocks follow it (see RowBlocks), the rows do not render for
// it.

import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

export class RowStore<R, M extends string = string> {
  private records = new Map<string, R>();
  private marked = new Map<M, Set<string>>();
  private listeners = new Map<string, Set<() => void>>();
  // Per key, how often its rows were told; lets a row see a change that came between
  // its render and its subscription.
  private changes = new Map<string, number>();

  record = (key: string): R | undefined => this.records.get(key);

  has = (mark: M, key: string): boolean => this.marked.get(mark)?.has(key) ?? false;

  // The rows' records from now on, for a new list: nothing is told, as the list itself
  // renders anew with it.
  setRecords(records: Map<string, R>): void {
    this.records = records;
  }

  setRecord(key: string, record: R): void {
    if (this.records.get(key) === record) return;
    this.records.set(key, record);
    this.tell(key);
  }

  // The keys that carry `mark` from now on; only the rows that gain or lose it are told.
  mark(mark: M, keys: Iterable<string>): void {
    const before = this.marked.get(mark) ?? new Set<string>();
    const after = new Set(keys);
    this.marked.set(mark, after);
    for (const key of before) if (!after.has(key)) this.tell(key);
    for (const key of after) if (!before.has(key)) this.tell(key);
  }

  changeCount = (key: string): number => this.changes.get(key) ?? 0;

  private hiddenKeys: ReadonlySet<string> = new Set();
  private hiddenListeners = new Set<() => void>();

  // The rows the search hides, with a way to hear of a new set, as RowBlocks takes them.
  readonly hidden = {
    has: (key: string): boolean => this.hiddenKeys.has(key),
    subscribe: (listener: () => void): (() => void) => {
      this.hiddenListeners.add(listener);
      return () => this.hiddenListeners.delete(listener);
    },
  };

  setHidden(keys: ReadonlySet<string>): void {
    if (keys === this.hiddenKeys) return;
    this.hiddenKeys = keys;
    for (const listener of [...this.hiddenListeners]) listener();
  }

  subscribe(key: string, listener: () => void): () => void {
    let set = this.listeners.get(key);
    if (set === undefined) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.listeners.get(key) === set) this.listeners.delete(key);
    };
  }

  private tell(key: string): void {
    this.changes.set(key, this.changeCount(key) + 1);
    const set = this.listeners.get(key);
    if (set !== undefined) for (const listener of [...set]) listener();
  }
}

// Re-renders the calling row whenever its key's record or marks change.
export function useRowStore<R, M extends string>(store: RowStore<R, M>, key: string): void {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const seen = useRef(0);
  seen.current = store.changeCount(key);
  useLayoutEffect(() => {
    const unsubscribe = store.subscribe(key, rerender as () => void);
    if (store.changeCount(key) !== seen.current) (rerender as () => void)();
    return unsubscribe;
  }, [store, key]);
}
