// The frame of one row in a track list or a queue: a click anywhere on it plays, and it
// is lit while current or under the pointer. The caller gives its test hook and data
// attributes (`data-*`), its contents and, in the library lists, a context menu.

import type { ComponentChildren } from 'preact';
import { palette } from '../theme';
import { addRule, rowClass } from './rowSheet';

type Props = {
  current: boolean;
  onPlay: () => void;
  onMenu?: (event: MouseEvent & { currentTarget: HTMLElement }) => void;
  // The queue's rows sit closer together than a library's.
  compact?: boolean;
  // A library row's height in px, border box. Given, the row is sized and laid out on
  // its own (`contain: size layout`): a change inside it then ends at the row. Without
  // that, each change inside one row cost WebKit work for every row of the list before
  // the next frame (about 35 µs a row, 180 ms with 5,000 rows), though a forced
  // layout took only 2 ms.
  height?: number;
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
const compactRow = rowClass('row-compact', { gap: '8px', padding: '8px 20px' });
addRule(`.${row}:hover,.${row}[aria-current="true"]`, { background: palette.surface });
// A row the search hides (see RowBlocks) keeps its boxes, 0 px high and clipped. Taking
// them away (`display: none`) and making them again when the row matches once more cost
// WebKit three times as much; `visibility` would restyle every element of the row, and
// `content-visibility` on thousands of rows took WebKit seconds.
addRule(`.${row}[hidden]`, { height: 0, paddingTop: 0, paddingBottom: 0, overflow: 'clip' });

const heightClasses = new Map<number, string>();
const heightClass = (height: number) => {
  let name = heightClasses.get(height);
  if (name === undefined) {
    name = rowClass(`row-h${height}`, { height: `${height}px`, boxSizing: 'border-box', contain: 'size layout' });
    heightClasses.set(height, name);
  }
  return name;
};

export function TrackRow({ current, onPlay, onMenu, compact = false, height, children, ...data }: Props) {
  let className = compact ? `${row} ${compactRow}` : row;
  if (height !== undefined) className += ` ${heightClass(height)}`;
  return (
    <div
      {...data}
      class={className}
      aria-current={current ? 'true' : undefined}
      onClick={onPlay}
      onContextMenu={onMenu}
    >
      {children}
    </div>
  );
}
