// The frame of one row in a track list or a queue: a click anywhere on it plays, and it
// is lit while current or under the pointer. The queue's rows are `TrackRow` elements;
// the library lists' rows render their own element with `libraryRowClass` (see
// rowEvents for why).

import type { ComponentChildren } from 'preact';
import { palette } from '../theme';
import { addRule, rowClass } from './rowSheet';

type Props = {
  current: boolean;
  onPlay: () => void;
  // The queue's rows sit closer together than a library's, at `QUEUE_ROW_PX`.
  compact?: boolean;
  children: ComponentChildren;
} & { [attribute: `data-${string}`]: string };

const row = rowClass('row', {
  display: 'flex',
  alignItems: 'center',
  gap: '10px',
  padding: '10px 20px',
  cursor: 'pointer',
  background: 'transparent',
});
// A queue's row: its two lines of set heights (about what the typefaces give them by
// themselves) and 8 px above and below, sized on its own like a library row: a windowed
// list must know each row's height without laying it out.
const QUEUE_TITLE_PX = 18;
const QUEUE_SUB_PX = 16;
export const queueLines = { title: `${QUEUE_TITLE_PX}px`, sub: `${QUEUE_SUB_PX}px` };
export const QUEUE_ROW_PX = 16 + QUEUE_TITLE_PX + QUEUE_SUB_PX;
const compactRow = rowClass('row-compact', {
  gap: '8px',
  padding: '8px 20px',
  height: `${QUEUE_ROW_PX}px`,
  boxSizing: 'border-box',
  contain: 'size layout',
});
addRule(`.${row}:hover,.${row}[aria-current="true"]`, { background: palette.surface });
// A library row's classes for its height in px, border box: the row is sized and laid
// out on its own (`contain: size layout`), so a change inside it ends at the row. Without
// that, each change inside one row cost WebKit work for every row of the list before the
// next frame (about 35 µs a row, 180 ms with 5,000 rows), though a forced layout took
// only 2 ms.
const heightClasses = new Map<number, string>();
export function libraryRowClass(height: number): string {
  let name = heightClasses.get(height);
  if (name === undefined) {
    name = `${row} ${rowClass(`row-h${height}`, { height: `${height}px`, boxSizing: 'border-box', contain: 'size layout' })}`;
    heightClasses.set(height, name);
  }
  return name;
}

export function TrackRow({ current, onPlay, compact = false, children, ...data }: Props) {
  return (
    <div {...data} class={compact ? `${row} ${compactRow}` : row} aria-current={current ? 'true' : undefined} onClick={onPlay}>
      {children}
    </div>
  );
}
