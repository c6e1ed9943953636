// The frame of one row in a track list or a queue: a click anywhere on it plays, and it
// is lit while current or under the pointer. The caller gives its test hook and data
// attributes (`data-*`), its contents and, in the library lists, a context menu.

import type { ComponentChildren } from 'preact';
import { palette } from '../theme';
import { useHover } from './useHover';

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

export function TrackRow({ current, onPlay, onMenu, compact = false, height, children, ...data }: Props) {
  const [hovered, hover] = useHover();
  return (
    <div
      {...data}
      aria-current={current ? 'true' : undefined}
      onClick={onPlay}
      onContextMenu={onMenu}
      {...hover}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: compact ? '8px' : '10px',
        padding: compact ? '8px 20px' : '10px 20px',
        cursor: 'pointer',
        background: current || hovered ? palette.surface : 'transparent',
        ...(height === undefined ? {} : { height: `${height}px`, boxSizing: 'border-box', contain: 'size layout' }),
      }}
    >
      {children}
    </div>
  );
}
