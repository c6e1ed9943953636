// What a library list shows per row besides the row's own record: marks (current,
// queued, being analysed) and, where a row's record is replaced while listed, its latest
// record, both by row key. The list hears of each row that changes (see WindowedList)
// and renders again only when that row is made, or when its height changed: one
// analysis result, one "+" or one play costs the same however long the list.

export class RowStore<R, M extends string = string> {
  private records = new Map<string, R>();
  private marked = new Map<M, Set<string>>();
  private listeners = new Set<(key: string) => void>();
  // Per mark set by markList, the list it was set from.
  private lists = new Map<M, readonly unknown[]>();
  // How often any row was told (see RowChanges).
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
  // alone, so one "+" costs the same however long the queue; any other change marks the
  // list anew.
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

  // Hears of every row told from now on, by key.
  listen = (listener: (key: string) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private tell(key: string): void {
    this.told += 1;
    for (const listener of this.listeners) listener(key);
  }
}
