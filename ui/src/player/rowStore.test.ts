import { describe, expect, it } from 'vitest';
import { RowStore } from './rowStore';

type Rec = { id: string };
const r = (id: string): Rec => ({ id });
const key = (record: Rec) => record.id;

// A store with a listener, and the keys told since the last look.
function watched() {
  const store = new RowStore<never, 'queued' | 'current'>();
  let told: string[] = [];
  store.listen((k) => told.push(k));
  return { store, take: () => [told, (told = [])][0] };
}

describe('RowStore.markList', () => {
  it('marks a list that grew at its end by its new records alone', () => {
    const { store, take } = watched();
    const a = r('a');
    const b = r('b');
    store.markList('queued', [a], key);
    expect(take()).toEqual(['a']);
    store.markList('queued', [a, b], key);
    expect(take()).toEqual(['b']);
    store.markList('queued', [a, b, r('c'), r('d')], key);
    expect(take()).toEqual(['c', 'd']);
    expect(['a', 'b', 'c', 'd'].map((k) => store.has('queued', k))).toEqual([true, true, true, true]);
  });

  it('marks any other change anew, telling only the rows that gained or lost the mark', () => {
    const { store, take } = watched();
    const [a, b, c] = [r('a'), r('b'), r('c')];
    store.markList('queued', [a, b, c], key);
    take();
    store.markList('queued', [a, c], key);
    expect(take()).toEqual(['b']);
    expect(store.has('queued', 'b')).toBe(false);
    // Moved: the same keys, nobody told.
    store.markList('queued', [c, a], key);
    expect(take()).toEqual([]);
    // A list of new copies of the same records is a change too.
    store.markList('queued', [r('c'), r('a'), b], key);
    expect(take()).toEqual(['b']);
  });

  it('follows a mark set by `mark` in between', () => {
    const { store, take } = watched();
    const a = r('a');
    store.markList('queued', [a], key);
    store.mark('queued', ['b']);
    take();
    store.markList('queued', [a, r('b')], key);
    expect(take()).toEqual(['a']);
    expect([store.has('queued', 'a'), store.has('queued', 'b')]).toEqual([true, true]);
  });
});
