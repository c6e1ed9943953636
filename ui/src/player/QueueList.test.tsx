import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { QueueList } from './QueueList';


type Track = { id: string; title: string; sub: string };
const tracks: Track[] = ['a', 'b', 'c'].map((id) => ({ id, title: `Title ${id}`, sub: `Sub ${id}` }));

function renderList(queue: Track[], currentIndex: number) {
  const handlers = { onPlay: vi.fn(), onRemove: vi.fn(), onClear: vi.fn() };
  render(
    <QueueList
      queue={queue}
      currentIndex={currentIndex}
      {...handlers}
      trackKey={(t) => t.id}
      trackTitle={(t) => t.title}
      trackSub={(t) => t.sub}
    />,
  );
  return handlers;
}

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
});
