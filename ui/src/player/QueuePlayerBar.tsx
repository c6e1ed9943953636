// The player bar of a library view, reading the view's position itself: a position
// poll re-renders the bar and nothing else of the view, and only when the bar would
// show something else (a new second, a step of the seek line).

import type { ComponentProps } from 'preact';
import type { PlaybackPosition } from '../records';
import { PlayerBar, shownPosition } from './PlayerBar';
import { useValue, type ValueStore } from './valueStore';

type Props = Omit<ComponentProps<typeof PlayerBar>, 'position'> & { position: ValueStore<PlaybackPosition | null> };

export function QueuePlayerBar({ position, ...bar }: Props) {
  return <PlayerBar {...bar} position={useValue(position, shownPosition)} />;
}
