// The rows of a library list in blocks of `ROWS_PER_BLOCK`. Every row stays in the page,
// but WebKit lays out and paints only the blocks near the visible part of the list
// (`content-visibility: auto`); a block out of sight takes the height of its rows, so
// the list keeps its full height and the scroll bar its size. This bounds what one
// change costs with thousands of rows listed:
//   - a row whose height changes (an analysis result adds a line) moves the rest of its
//     block and the blocks after it, not every row after it: with 5,000 rows in one run
//     WebKit spent 130–180 ms in the frame after such a change, in blocks 10–24 ms;
//   - a frame for a change elsewhere (the player bar's time) no longer walks every row:
//     14 ms with 12,000 catalogue rows before, 2 ms in blocks.

import type { VNode } from 'preact';
import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

export const ROWS_PER_BLOCK = 100;

// Where a row's height can change while it is listed: which key a row has, and a way to
// hear of a change of that key's row.
export type RowHeights<T> = {
  height: (item: T) => number;
  key: (item: T) => string;
  subscribe: (key: string, listener: () => void) => () => void;
};

type BlockProps<T> = { items: readonly T[]; renderRow: (item: T) => VNode; rowHeight: (item: T) => number; heights?: RowHeights<T> };

const blockHeight = <T,>(items: readonly T[], rowHeight: (item: T) => number) =>
  items.reduce((sum, item) => sum + rowHeight(item), 0);

function RowBlock<T>({ items, renderRow, rowHeight, heights }: BlockProps<T>) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const height = blockHeight(items, rowHeight);
  const shownHeight = useRef(height);
  shownHeight.current = height;
  useLayoutEffect(() => {
    if (heights === undefined) return;
    // Renders again only when the block's height changed, not for every change of a row.
    const check = () => {
      if (blockHeight(items, rowHeight) !== shownHeight.current) rerender(0);
    };
    const unsubscribes = items.map((item) => heights.subscribe(heights.key(item), check));
    check();
    return () => {
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, [items, heights]);
  return (
    <div data-testid="row-block" style={{ 'content-visibility': 'auto', 'contain-intrinsic-size': `none ${height}px` }}>
      {items.map(renderRow)}
    </div>
  );
}

type Props<T> = {
  items: readonly T[];
  renderRow: (item: T) => VNode;
  // Either every row's fixed height in px, or how to find and follow each row's.
  rowHeight: number | RowHeights<T>;
};

export function RowBlocks<T>({ items, renderRow, rowHeight }: Props<T>) {
  const heights = typeof rowHeight === 'number' ? undefined : rowHeight;
  const heightOf = typeof rowHeight === 'number' ? () => rowHeight : rowHeight.height;
  const blocks: VNode[] = [];
  for (let start = 0; start < items.length; start += ROWS_PER_BLOCK) {
    blocks.push(
      <RowBlock key={start} items={items.slice(start, start + ROWS_PER_BLOCK)} renderRow={renderRow} rowHeight={heightOf} heights={heights} />,
    );
  }
  return <>{blocks}</>;
}
