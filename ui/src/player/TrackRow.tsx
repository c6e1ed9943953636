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
  children: ComponentChildren;
} & { [attribute: `data-${string}`]: string };

export function TrackRow({ current, onPlay, onMenu, compact = false, children, ...data }: Props) {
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
      }}
    >
      {children}
    </div>
  );
}
