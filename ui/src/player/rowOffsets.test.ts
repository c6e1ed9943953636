import { describe, expect, it } from 'vitest';
import { RowOffsets } from './rowOffsets';

// Heights from a small fixed generator, so every case is the same each run.
function heights(count: number, seed: number): number[] {
  let state = seed;
  return Array.from({ length: count }, () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return 20 + (state % 5) * 7;
  });
}

const offsetsOf = (list: number[]) => list.map((_, i) => list.slice(0, i).reduce((sum, h) => sum + h, 0));

describe('RowOffsets', () => {
  it.each([1, 2, 7, 64, 100, 1000])('with %i rows, answers what summing the heights answers, also after changes', (count) => {
    const list = heights(count, count);
    const offsets = new RowOffsets(count, (i) => list[i]);
    const check = () => {
      const expected = offsetsOf(list);
      const total = list.reduce((sum, h) => sum + h, 0);
      expect(offsets.total).toBe(total);
      for (let i = 0; i < count; i++) {
        expect(offsets.offsetOf(i)).toBe(expected[i]);
        // The row's first pixel, its last, and the pixel after it.
        expect(offsets.indexAt(expected[i])).toBe(i);
        expect(offsets.indexAt(expected[i] + list[i] - 1)).toBe(i);
      }
      expect(offsets.offsetOf(count)).toBe(total);
      expect(offsets.indexAt(-50)).toBe(0);
      expect(offsets.indexAt(total + 1000)).toBe(count - 1);
    };
    check();
    for (const [i, h] of heights(20, count + 1).map((h, j) => [(j * 7919) % count, h + 13])) {
      expect(offsets.setHeight(i, h)).toBe(h - list[i]);
      list[i] = h;
    }
    check();
  });

  it('finds no row in an empty list, and never a row of no height while a later one starts there', () => {
    expect(new RowOffsets(0, () => 10).indexAt(5)).toBe(0);
    expect(new RowOffsets(0, () => 10).total).toBe(0);
    const offsets = new RowOffsets(4, (i) => [10, 0, 0, 10][i]);
    expect(offsets.indexAt(10)).toBe(3);
    expect(offsets.indexAt(9)).toBe(0);
  });
});
