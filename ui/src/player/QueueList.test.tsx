import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { QueueList } from './QueueList';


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

// A laid-out list as jsdom has none: the rows' area is 120 px high at the top of the
// window, each row 50 px, all scrolled by the area's scrollTop.
const ROW = 50;
const AREA = 120;
function layOut() {
  const scrolled = new WeakMap<Element, number>();
  const area = (element: Element) => element.querySelector(':scope > [data-testid="queue-row"]') !== null;
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    return scrolled.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
    scrolled.set(this, Math.max(0, value));
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (area(this)) return new DOMRect(0, 0, 400, AREA);
    const parent = this.parentElement;
    if (this.getAttribute('data-testid') === 'queue-row' && parent !== null) {
      const index = [...parent.children].indexOf(this);
      return new DOMRect(0, index * ROW - (scrolled.get(parent) ?? 0), 400, ROW);
    }
    return new DOMRect(0, 0, 0, 0);
  });
  return () => {
    const areaElement = screen.getAllByTestId('queue-row')[0].parentElement!;
    return areaElement.scrollTop;
  };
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
    const scrollTop = layOut();
    const twelve = Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, title: `Title ${i}`, sub: '' }));
    const { rerender } = renderList(twelve, 9);
    // Row 9 spans 450 to 500: scrolled so that it ends at the area's foot.
    expect(scrollTop()).toBe(500 - AREA);

    // An entry already in view leaves the list where it is; one above it scrolls up to it.
    rerender(twelve, 8);
    expect(scrollTop()).toBe(500 - AREA);
    rerender(twelve, 2);
    expect(scrollTop()).toBe(100);
    rerender(twelve, 3);
    expect(scrollTop()).toBe(100);
  });
});
