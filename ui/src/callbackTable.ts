// The page's functions that the program may call back, by id (how the id travels: see
// bridge.ts). The bridge keeps one table; its test stand-in keeps its own.

export type Callback = (payload: unknown) => void;

export class CallbackTable {
  private callbacks = new Map<number, Callback>();
  // Ids are never reused, so a late delivery to a dropped callback reaches no other one.
  private nextId = 1;

  register(callback: Callback): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregister(id: number): void {
    this.callbacks.delete(id);
  }

  get(id: number): Callback | undefined {
    return this.callbacks.get(id);
  }

  clear(): void {
    this.callbacks.clear();
  }
}
