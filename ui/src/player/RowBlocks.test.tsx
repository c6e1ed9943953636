import { act, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFERRED_HEIGHT_MS, ROWS_PER_BLOCK, RowBlocks, type RowLayout } from './RowBlocks';

const ids = (n: number) => Array.from({ length: n }, (_, i) => `r${i}`);
const row = (id: string) => (
  <div key={id} data-testid="row">
    {id}
  </div>
);
const blocksOf = (container: Element) => [...container.querySelectorAll<HTMLElement>('[data-testid=row-block]')];
const rowsOf = (container: Element) => [...container.querySelectorAll<HTMLElement>('[data-testid=row]')];
const shownRows = (container: Element) => rowsOf(container).filter((node) => !node.hidden).map((node) => node.textContent);
const heightOf = (block: HTMLElement) => block.style.getPropertyValue('contain-intrinsic-size');

// Heights that change on request and a hidden set, each telling its listeners.
function changingLayout(height: (id: string) => number) {
  const listeners = new Map<string, Set<() => void>>();
  const hiddenListeners = new Set<() => void>();
  let hidden = new Set<string>();
  const layout: RowLayout<string> = {
    key: (id) => id,
    height,
    subscribe: (key, listener) => {
      const set = listeners.get(key) ?? new Set();
      listeners.set(key, set.add(listener));
      return () => set.delete(listener);
    },
    hidden: {
      has: (key) => hidden.has(key),
      subscribe: (listener) => (hiddenListeners.add(listener), () => hiddenListeners.delete(listener)),
    },
  };
  const tell = (key: string) =>
    act(async () => {
      for (const listener of listeners.get(key) ?? []) listener();
      await Promise.resolve();
    });
  const hide = (keys: string[]) =>
    act(async () => {
      hidden = new Set(keys);
      for (const listener of hiddenListeners) listener();
      await Promise.resolve();
    });
  const listening = () => [...listeners.values()].some((set) => set.size > 0) || hiddenListeners.size > 0;
  return { layout, tell, hide, listening };
}

// An intersection observer the test drives: `sight(element, near)` tells the block's
// observer that the element came near sight or went out of it.
function stubSight() {
  const observed = new Map<Element, IntersectionObserverCallback>();
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(private readonly callback: IntersectionObserverCallback) {}
      observe(element: Element) {
        observed.set(element, this.callback);
      }
      unobserve(element: Element) {
        observed.delete(element);
      }
      disconnect() {}
    },
  );
  return (element: Element, near: boolean) =>
    act(() => observed.get(element)!([{ target: element, isIntersecting: near } as IntersectionObserverEntry], {} as IntersectionObserver));
}

afterEach(() => vi.unstubAllGlobals());

describe('RowBlocks', () => {
  it('shows every row in order, in blocks as high as their rows, and keeps the rows that stay when the list changes', () => {
    const { layout } = changingLayout(() => 40);
    const { container, rerender } = render(<RowBlocks items={ids(2 * ROWS_PER_BLOCK + 50)} renderRow={row} layout={layout} />);
    expect(blocksOf(container).map((block) => block.children.length)).toEqual([ROWS_PER_BLOCK, ROWS_PER_BLOCK, 50]);
    expect(blocksOf(container).map(heightOf)).toEqual([`none ${40 * ROWS_PER_BLOCK}px`, `none ${40 * ROWS_PER_BLOCK}px`, 'none 2000px']);
    expect(shownRows(container)).toEqual(ids(2 * ROWS_PER_BLOCK + 50));

    const kept = container.querySelector('[data-testid=row]:nth-child(3)');
    // Another list (a new scan): every other row, in the same order.
    const narrowed = ids(2 * ROWS_PER_BLOCK + 50).filter((_, i) => i % 2 === 0);
    rerender(<RowBlocks items={narrowed} renderRow={row} layout={layout} />);
    expect(shownRows(container)).toEqual(narrowed);
    expect(blocksOf(container).map((block) => block.children.length)).toEqual([ROWS_PER_BLOCK, 25]);
    expect(container.querySelector('[data-testid=row]:nth-child(2)')).toBe(kept);

    rerender(<RowBlocks items={[]} renderRow={row} layout={layout} />);
    expect(blocksOf(container)).toEqual([]);
  });

  it('follows a row whose height changes and the rows the search hides, block by block, with the same elements', async () => {
    const tall = new Set<string>();
    const { layout, tell, hide, listening } = changingLayout((id) => (tall.has(id) ? 55 : 42));
    const { container, unmount } = render(<RowBlocks items={ids(ROWS_PER_BLOCK + 10)} renderRow={row} layout={layout} />);
    const elements = rowsOf(container);
    for (const id of [`r${ROWS_PER_BLOCK + 3}`, `r${ROWS_PER_BLOCK + 4}`]) {
      tall.add(id);
      await tell(id);
    }
    expect(blocksOf(container).map(heightOf)).toEqual([`none ${42 * ROWS_PER_BLOCK}px`, `none ${42 * 8 + 55 * 2}px`]);

    await hide(ids(ROWS_PER_BLOCK + 10).filter((id) => id !== 'r7' && id !== `r${ROWS_PER_BLOCK + 3}`));
    expect(shownRows(container)).toEqual(['r7', `r${ROWS_PER_BLOCK + 3}`]);
    expect(blocksOf(container).map(heightOf)).toEqual(['none 42px', 'none 55px']);
    await hide([]);
    expect(shownRows(container)).toEqual(ids(ROWS_PER_BLOCK + 10));
    expect(rowsOf(container)).toEqual(elements);

    unmount();
    expect(listening()).toBe(false);
  });

  it('gives a block out of sight the height of its rows\' changes after a while or when it comes near, one near sight at once', async () => {
    vi.useFakeTimers();
    try {
      const sight = stubSight();
      const tall = new Set<string>();
      const { layout, tell, hide } = changingLayout((id) => (tall.has(id) ? 55 : 42));
      const { container } = render(<RowBlocks items={ids(3 * ROWS_PER_BLOCK)} renderRow={row} layout={layout} />);
      const blocks = blocksOf(container);
      await sight(blocks[1], false);
      await sight(blocks[2], false);
      const base = `none ${42 * ROWS_PER_BLOCK}px`;
      const grown = (n: number) => `none ${42 * (ROWS_PER_BLOCK - n) + 55 * n}px`;
      const grow = async (id: string) => {
        tall.add(id);
        await tell(id);
      };

      // Near sight: at once. Out of sight: the row is there, the height waits.
      await grow('r0');
      await grow(`r${ROWS_PER_BLOCK}`);
      await grow(`r${ROWS_PER_BLOCK + 1}`);
      await grow(`r${2 * ROWS_PER_BLOCK}`);
      expect(blocks.map(heightOf)).toEqual([grown(1), base, base]);
      await act(() => {
        vi.advanceTimersByTime(DEFERRED_HEIGHT_MS);
      });
      expect(blocks.map(heightOf)).toEqual([grown(1), grown(2), grown(1)]);

      // A block coming near takes it at once; so does any block for the search.
      await grow(`r${ROWS_PER_BLOCK + 2}`);
      await grow(`r${2 * ROWS_PER_BLOCK + 1}`);
      expect(blocks.map(heightOf)).toEqual([grown(1), grown(2), grown(1)]);
      await sight(blocks[1], true);
      expect(blocks.map(heightOf)).toEqual([grown(1), grown(3), grown(1)]);
      await hide([`r${2 * ROWS_PER_BLOCK + 5}`]);
      expect(heightOf(blocks[2])).toBe(`none ${42 * (ROWS_PER_BLOCK - 3) + 55 * 2}px`);
      // Nothing left waiting to set an older height later.
      await act(() => {
        vi.advanceTimersByTime(DEFERRED_HEIGHT_MS);
      });
      expect(heightOf(blocks[2])).toBe(`none ${42 * (ROWS_PER_BLOCK - 3) + 55 * 2}px`);
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives a block out of sight its height at once and its rows in a later frame, or when it comes near', async () => {
    const frames: FrameRequestCallback[] = [];
    const sight = stubSight();
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const nextFrame = () => act(() => frames.splice(0).forEach((frame) => frame(0)));

    const { layout, hide } = changingLayout(() => 40);
    const items = ids(30 * ROWS_PER_BLOCK);
    const { container } = render(<RowBlocks items={items} renderRow={row} layout={layout} />);
    const blocks = blocksOf(container);
    for (const block of blocks.slice(1)) await sight(block, false);

    // Half the rows of each block hidden: 2,000 px still shown in each.
    await hide(items.filter((_, i) => i % ROWS_PER_BLOCK >= 50));
    expect(blocks.map(heightOf)).toEqual(blocks.map(() => 'none 2000px'));
    expect(shownRows(container)).toHaveLength(50 + 29 * ROWS_PER_BLOCK);
    // The block coming near first, then the others, five blocks a frame.
    await sight(blocks[20], true);
    expect(blocks[20].querySelectorAll('[data-testid=row]:not([hidden])')).toHaveLength(50);
    const left: number[] = [];
    while (frames.length > 0) {
      await nextFrame();
      left.push(shownRows(container).length);
    }
    expect(left.slice(0, 2)).toEqual([2900 - 250, 2900 - 500]);
    expect(left[left.length - 1]).toBe(30 * 50);

    // A block left with fewer rows than fill the window shows them at once; a block with
    // none leaves the flow, far blocks too, and comes back with its first row shown.
    await hide(items.filter((_, i) => i >= ROWS_PER_BLOCK && (i % ROWS_PER_BLOCK !== 0 || i >= 20 * ROWS_PER_BLOCK)));
    const shownIn = (from: number, to: number) =>
      blocks.slice(from, to).reduce((sum, block) => sum + block.querySelectorAll('[data-testid=row]:not([hidden])').length, 0);
    expect(shownIn(0, 20)).toBe(100 + 19);
    expect(blocks.map((block) => block.hidden)).toEqual(blocks.map((_, b) => b >= 20));
    // The rows of the blocks out of the flow follow in later frames.
    while (frames.length > 0) await nextFrame();
    expect(shownRows(container)).toHaveLength(100 + 19);
    await hide([]);
    expect(blocks.map((block) => block.hidden)).toEqual(blocks.map(() => false));
  });
});
