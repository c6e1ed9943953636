// What a library list shows per row besides the row's own record: marks (current,
// queued, being analysed) and, where a row's record is replaced while listed, its latest
// record, both by row key. The list's blocks listen to their rows' keys (see RowBlocks),
// so a change renders the block of the rows it concerns and, of its rows, only those
// whose props changed: with thousands of rows listed, one analysis result, one "+" or
// one play costs what one block costs. Which rows the search hides is kept here too; the
// blocks follow it without rendering their rows.

export class RowStore<R, M extends string = string> {
  private records = new Map<string, R>();
  private marked = new Map<M, Set<string>>();
  private listeners = new Map<string, Set<() => void>>();
  // Per mark set by markList, the list it was set from.
  private lists = new Map<M, readonly unknown[]>();
  // How often any row was told; lets a block see a change that came between its render
  // and its subscriptions.
  private told = 0;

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
    this.lists.delete(mark);
    const before = this.marked.get(mark) ?? new Set<string>();
    const after = new Set(keys);
    this.marked.set(mark, after);
    for (const key of before) if (!after.has(key)) this.tell(key);
    for (const key of after) if (!before.has(key)) this.tell(key);
  }

  // The keys of `list`'s records carry `mark` from now on, for a list that changes by
  // new copies (a queue): a list that only grew at its end (a "+") marks its new records
  // alone, any other change marks the list anew. Marking a queue of 4,000 anew took
  // 1.4 ms.
  markList<T>(mark: M, list: readonly T[], key: (record: T) => string): void {
    const before = this.lists.get(mark) as readonly T[] | undefined;
    const marked = this.marked.get(mark);
    if (before === undefined || marked === undefined || list.length < before.length || !before.every((record, i) => list[i] === record)) {
      this.mark(mark, list.map(key));
      this.lists.set(mark, list);
      return;
    }
    this.lists.set(mark, list);
    for (let i = before.length; i < list.length; i++) {
      const added = key(list[i]);
      if (marked.has(added)) continue;
      marked.add(added);
      this.tell(added);
    }
  }

  changes = (): number => this.told;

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
    this.told += 1;
    const set = this.listeners.get(key);
    if (set !== undefined) for (const listener of [...set]) listener();
  }
}
