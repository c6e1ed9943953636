import { act, render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { ROWS_PER_BLOCK, RowBlocks, type RowHeights } from './RowBlocks';

const ids = (n: number) => Array.from({ length: n }, (_, i) => `r${i}`);
const row = (id: string) => (
  <div key={id} data-testid="row">
    {id}
  </div>
);
const blocksOf = (container: Element) => [...container.querySelectorAll<HTMLElement>('[data-testid=row-block]')];
const shownRows = (container: Element) => [...container.querySelectorAll('[data-testid=row]')].map((node) => node.textContent);
const heightOf = (block: HTMLElement) => block.style.getPropertyValue('contain-intrinsic-size');

describe('RowBlocks', () => {
  it('shows every row in order, in blocks as high as their rows, and keeps the rows that stay when the list changes', () => {
    const { container, rerender } = render(<RowBlocks items={ids(2 * ROWS_PER_BLOCK + 50)} renderRow={row} rowHeight={40} />);
    expect(blocksOf(container).map((block) => block.children.length)).toEqual([ROWS_PER_BLOCK, ROWS_PER_BLOCK, 50]);
    expect(blocksOf(container).map(heightOf)).toEqual([`none ${40 * ROWS_PER_BLOCK}px`, `none ${40 * ROWS_PER_BLOCK}px`, 'none 2000px']);
    expect(shownRows(container)).toEqual(ids(2 * ROWS_PER_BLOCK + 50));

    const kept = container.querySelector('[data-testid=row]:nth-child(3)');
    // A narrower list, as a search gives: every other row, in the same order.
    const narrowed = ids(2 * ROWS_PER_BLOCK + 50).filter((_, i) => i % 2 === 0);
    rerender(<RowBlocks items={narrowed} renderRow={row} rowHeight={40} />);
    expect(shownRows(container)).toEqual(narrowed);
    expect(blocksOf(container).map((block) => block.children.length)).toEqual([ROWS_PER_BLOCK, 25]);
    expect(container.querySelector('[data-testid=row]:nth-child(2)')).toBe(kept);

    rerender(<RowBlocks items={[]} renderRow={row} rowHeight={40} />);
    expect(blocksOf(container)).toEqual([]);
  });

  it('follows a row whose height changes, in its own block only', () => {
    const tall = new Set<string>();
    const listeners = new Map<string, Set<() => void>>();
    const heights: RowHeights<string> = {
      height: (id) => (tall.has(id) ? 55 : 42),
      key: (id) => id,
      subscribe: (key, listener) => {
        const set = listeners.get(key) ?? new Set();
        listeners.set(key, set.add(listener));
        return () => set.delete(listener);
      },
    };
    const grow = (id: string) =>
      act(() => {
        tall.add(id);
        for (const listener of listeners.get(id) ?? []) listener();
      });
    const { container, unmount } = render(<RowBlocks items={ids(ROWS_PER_BLOCK + 10)} renderRow={row} rowHeight={heights} />);
    grow(`r${ROWS_PER_BLOCK + 3}`);
    grow(`r${ROWS_PER_BLOCK + 4}`);
    expect(blocksOf(container).map(heightOf)).toEqual([`none ${42 * ROWS_PER_BLOCK}px`, `none ${42 * 8 + 55 * 2}px`]);
    unmount();
    expect([...listeners.values()].every((set) => set.size === 0)).toBe(true);
  });
});
