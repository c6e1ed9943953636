import { act, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { PlaybackPosition } from '../records';
import { QueuePlayerBar } from './QueuePlayerBar';
import { ValueStore } from './valueStore';

// The real bar, counted: a render that shows nothing new is what the polls must not cause.
const barRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('./PlayerBar', async (importOriginal) => {
  const original = await importOriginal<typeof import('./PlayerBar')>();
  return {
    ...original,
    PlayerBar: (props: Parameters<typeof original.PlayerBar>[0]) => {
      barRenders.count += 1;
      return original.PlayerBar(props);
    },
  };
});

const noop = () => {};
const polledAt = (position_ms: number): PlaybackPosition => ({ position_ms, duration_ms: 3_600_000, playing: true });

describe('QueuePlayerBar', () => {
  it('renders the bar again only for a poll that changes what it shows', () => {
    const position = new ValueStore<PlaybackPosition | null>(polledAt(12_000));
    render(
      <QueuePlayerBar
        position={position}
        currentTrack={{ id: 'a' }}
        hasPrev={false}
        hasNext={false}
        onPrev={noop}
        onStop={noop}
        onNext={noop}
        onSeek={noop}
        displayTitle="Title"
        displaySub="Artist"
      />,
    );
    const first = barRenders.count;
    expect(screen.getByTestId('player-time').textContent).toBe('0:12 / 60:00');

    // An hour-long track: 250 ms moves neither the second nor the seek line's pixel (1024 wide).
    act(() => position.set(polledAt(12_250)));
    act(() => position.set(polledAt(12_500)));
    expect(barRenders.count).toBe(first);

    // A new second on the same pixel of the line.
    act(() => position.set(polledAt(13_000)));
    expect(barRenders.count).toBe(first + 1);
    expect(screen.getByTestId('player-time').textContent).toBe('0:13 / 60:00');

    // The line's next pixel within the same second: 1/1024 of an hour is 3,515.6 ms.
    act(() => position.set(polledAt(14_000)));
    const atPixel = barRenders.count;
    act(() => position.set(polledAt(14_100)));
    expect(barRenders.count).toBe(atPixel + 1);
    expect(screen.getByTestId('seek-fill').style.width).toBe(`${(4 / 1024) * 100}%`);

    act(() => position.set(null));
    expect(screen.queryByTestId('player-time')).toBeNull();
  });
});
