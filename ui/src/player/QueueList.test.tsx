import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scrollAreaTo, stubScrollArea } from '../testing/scrollArea';
import { QueueList } from './QueueList';
import { QUEUE_ROW_PX } from './TrackRow';

type Track = { id: string; title: string; sub: string };
const tracks: Track[] = ['a', 'b', 'c'].map((id) => ({ id, title: `Title ${id}`, sub: `Sub ${id}` }));

function renderList(queue: Track[], currentIndex: number) {
  const handlers = { onPlay: vi.fn(), onRemove: vi.fn(), onClear: vi.fn() };
  const shown = render(
    <QueueList
      queue={queue}
      currentIndex={currentIndex}
      {...handlers}
      trackKey={(t) => t.id}
      trackTitle={(t) => t.title}
      trackSub={(t) => t.sub}
    />,
  );
  return { ...handlers, rerender: (next: Track[], index: number) => shown.rerender(
    <QueueList
      queue={next}
      currentIndex={index}
      {...handlers}
      trackKey={(t) => t.id}
      trackTitle={(t) => t.title}
      trackSub={(t) => t.sub}
    />,
  ) };
}

afterEach(() => vi.restoreAllMocks());

describe('QueueList', () => {
  it('says so when the queue is empty, without a clear button', () => {
    renderList([], -1);
    expect(screen.getByTestId('queue-empty').textContent).toBe('Warteschlange ist leer');
    expect(screen.queryByTestId('queue-clear')).toBeNull();
  });

  it('marks the current entry and numbers the others', () => {
    renderList(tracks, 1);
    const rows = screen.getAllByTestId('queue-row');
    expect(rows.map((row) => row.firstElementChild!.textContent)).toEqual(['1', '▶', '3']);
    expect(rows.map((row) => row.getAttribute('aria-current'))).toEqual([null, 'true', null]);
    expect(rows[2].textContent).toContain('Title c');
    expect(rows[2].textContent).toContain('Sub c');
  });

  it('reports a row, a removal that is not a row click, and the clear button', () => {
    const { onPlay, onRemove, onClear } = renderList(tracks, 0);
    fireEvent.click(screen.getAllByTestId('queue-row')[2]);
    expect(onPlay).toHaveBeenCalledWith(tracks[2], 2);

    fireEvent.click(screen.getAllByTestId('queue-remove')[1]);
    expect(onRemove).toHaveBeenCalledWith(1);
    expect(onPlay).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByTestId('queue-clear'));
    expect(screen.getByTestId('queue-clear').textContent).toBe('Warteschlange leeren');
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it('brings the current entry into view when shown, and the next current one as it comes', () => {
    // The queue's scroll area, 120 px high: two rows and a part.
    const AREA = 120;
    stubScrollArea('[data-testid=queue-list] > div:first-child', AREA);
    const twelve = Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, title: `Title ${i}`, sub: '' }));
    const { rerender } = renderList(twelve, 9);
    const area = screen.getByTestId('windowed-list').parentElement!;
    // Row 9 spans 450 to 500: scrolled so that it ends at the area's foot.
    expect(area.scrollTop).toBe(10 * QUEUE_ROW_PX - AREA);
    expect(screen.getAllByTestId('queue-row').some((row) => row.getAttribute('aria-current') === 'true')).toBe(true);

    // An entry already in view leaves the list where it is; one above it scrolls up to it.
    rerender(twelve, 8);
    expect(area.scrollTop).toBe(10 * QUEUE_ROW_PX - AREA);
    rerender(twelve, 2);
    expect(area.scrollTop).toBe(2 * QUEUE_ROW_PX);
    rerender(twelve, 3);
    expect(area.scrollTop).toBe(2 * QUEUE_ROW_PX);
  });

  it('makes only the rows of a long queue near sight, numbered by their place, and reports the one scrolled to', async () => {
    const long = Array.from({ length: 5000 }, (_, i) => ({ id: `q${i}`, title: `Title ${i}`, sub: `Sub ${i}` }));
    // The queue's scroll area, 10 rows high.
    stubScrollArea('[data-testid=queue-list] > div:first-child', 10 * QUEUE_ROW_PX);
    const { onPlay, onRemove } = renderList(long, 4000);
    const area = screen.getByTestId('windowed-list').parentElement!;
    const place = (row: HTMLElement) => Number(row.parentElement!.getAttribute('aria-posinset'));
    const numbers = () =>
      screen
        .getAllByTestId('queue-row')
        .sort((a, b) => place(a) - place(b))
        .map((row) => row.firstElementChild!.textContent);
    expect(screen.getAllByTestId('queue-row').length).toBeLessThan(40);

    await scrollAreaTo(area, 4000 * QUEUE_ROW_PX);
    const entries = Array.from({ length: 21 }, (_, i) => String(3996 + i));
    expect(numbers()).toEqual(['1', ...entries.slice(0, 5), '▶', ...entries.slice(6), '5000']);
    const current = screen.getAllByTestId('queue-row').find((row) => row.getAttribute('aria-current') === 'true')!;
    expect(current.textContent).toContain('Title 4000');
    fireEvent.click(current);
    expect(onPlay).toHaveBeenCalledWith(long[4000], 4000);
    const after = screen.getAllByTestId('queue-row').find((row) => row.textContent!.includes('Title 4003'))!;
    fireEvent.click(after.querySelector('[data-testid=queue-remove]')!);
    expect(onRemove).toHaveBeenCalledWith(4003);
  });
});
