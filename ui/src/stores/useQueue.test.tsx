import { act, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { QueueStore } from './queueStore';
import { useQueue } from './useQueue';

type Track = { track_id: string };

function Titles({ queue }: { queue: QueueStore<Track> }) {
  const { tracks, currentIndex } = useQueue(queue);
  return <p>{tracks.map((r, i) => (i === currentIndex ? `[${r.track_id}]` : r.track_id)).join(' ')}</p>;
}

beforeEach(() => localStorage.clear());

describe('useQueue', () => {
  it('shows every published state while mounted and lets go of the queue when unmounted', () => {
    const queue = new QueueStore<Track>('test-queue', 'track_id');
    queue.addToQueue({ track_id: 'a' });
    let active = 0;
    const subscribe = queue.subscribe;
    queue.subscribe = (listener) => {
      active += 1;
      const stop = subscribe(listener);
      return () => {
        active -= 1;
        stop();
      };
    };
    const view = render(<Titles queue={queue} />);
    expect(view.container.textContent).toBe('a');

    act(() => {
      queue.playNow({ track_id: 'b' });
    });
    expect(view.container.textContent).toBe('[b] a');

    // Two views of one queue both follow it.
    const second = render(<Titles queue={queue} />);
    act(() => {
      queue.next();
    });
    expect([view.container.textContent, second.container.textContent]).toEqual(['b [a]', 'b [a]']);

    expect(active).toBe(2);
    view.unmount();
    second.unmount();
    expect(active).toBe(0);
  });
});
