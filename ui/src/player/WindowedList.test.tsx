import { act, fireEvent, render } from '@testing-library/preact';
import { Component } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scrollAreaTo, stubScrollArea } from '../testing/scrollArea';
import { RowStore } from './rowStore';
import { DEFERRED_HEIGHT_MS, WindowedList } from './WindowedList';

const ROW_PX = 40;
const TALL_PX = 55;
const VIEWPORT_PX = 400;

type Rec = { id: string; tall?: boolean; disabled?: boolean };
const records = (n: number): Rec[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}` }));
const keyOf = (record: Rec) => record.id;

// The rows' latest records and marks, as the views keep them.
let store: RowStore<Rec, 'marked'>;
const latest = (record: Rec) => store.record(record.id) ?? record;
const heightOf = (record: Rec) => (latest(record).tall ? TALL_PX : ROW_PX);

// Every render of a row, by id: a row renders only when its props change.
let renders: string[];
class Row extends Component<{ record: Rec; marked: boolean }> {
  shouldComponentUpdate(next: { record: Rec; marked: boolean }) {
    return next.record !== this.props.record || next.marked !== this.props.marked;
  }

  render({ record, marked }: { record: Rec; marked: boolean }) {
    renders.push(record.id);
    return (
      <div data-testid="row" data-id={record.id} data-marked={String(marked)}>
        <button type="button" disabled={record.disabled}>
          {record.id}
        </button>
      </div>
    );
  }
}

beforeEach(() => {
  store = new RowStore();
  renders = [];
  stubScrollArea('[data-testid=area]', VIEWPORT_PX);
});

afterEach(() => vi.restoreAllMocks());

function list(items: readonly Rec[]) {
  return (
    <div data-testid="area" style={{ overflowY: 'auto' }}>
      <WindowedList
        items={items}
        keyOf={keyOf}
        heightOf={heightOf}
        changes={store}
        renderRow={(record) => <Row record={latest(record)} marked={store.has('marked', record.id)} />}
      />
    </div>
  );
}

function show(items: readonly Rec[]) {
  const view = render(list(items));
  const area = view.getByTestId('area');
  const slots = () => [...view.getByTestId('windowed-list').children] as HTMLElement[];
  return {
    ...view,
    area,
    slots,
    // The ids of the rows made, in list order.
    made: () =>
      slots()
        .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
        .map((slot) => slot.querySelector<HTMLElement>('[data-testid=row]')!.dataset.id),
    slotOf: (id: string) => slots().find((slot) => slot.querySelector(`[data-id="${id}"]`))!,
    height: () => view.getByTestId('windowed-list').style.height,
    scrollTo: (top: number) => scrollAreaTo(area, top),
  };
}

const byNumber = (a: string, b: string) => Number(a.slice(1)) - Number(b.slice(1));
const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `r${from + i}`);

describe('WindowedList', () => {
  it('makes the rows in and near sight and the first and last, each where it stands among all, as the list scrolls', async () => {
    const view = show(records(10_000));
    expect(view.height()).toBe(`${10_000 * ROW_PX}px`);
    // Half the area's height made beyond it on each side.
    expect(view.made()).toEqual([...ids(0, 15), 'r9999']);
    expect(view.slotOf('r9999').style.top).toBe(`${9999 * ROW_PX}px`);
    expect(view.slotOf('r9999').getAttribute('aria-posinset')).toBe('10000');
    expect(view.slotOf('r9999').getAttribute('aria-setsize')).toBe('10000');

    await view.scrollTo(5000 * ROW_PX);
    expect(view.made()).toEqual(['r0', ...ids(4995, 5015), 'r9999']);
    expect(view.slotOf('r5000').style.top).toBe(`${5000 * ROW_PX}px`);
    expect(view.slotOf('r5000').style.height).toBe(`${ROW_PX}px`);
    await view.scrollTo(10_000 * ROW_PX - VIEWPORT_PX);
    expect(view.made()).toEqual(['r0', ...ids(9985, 9999)]);
  });

  it('gives the elements of rows that leave to rows that come, and renders only the rows that came', async () => {
    const items = records(10_000);
    const view = show(items);
    await view.scrollTo(5000 * ROW_PX);
    const elements = new Set(view.slots());
    const first = view.slotOf('r0');
    renders = [];

    // Two rows down: two leave at the top, two come at the bottom, in the same elements.
    await view.scrollTo(5002 * ROW_PX);
    expect(view.made()).toEqual(['r0', ...ids(4997, 5017), 'r9999']);
    expect(new Set(view.slots())).toEqual(elements);
    expect(renders.sort(byNumber)).toEqual(['r5016', 'r5017']);

    // A jump: every row of the window is another, in the elements there were.
    renders = [];
    await view.scrollTo(2000 * ROW_PX);
    expect(new Set(view.slots())).toEqual(elements);
    expect(view.slotOf('r0')).toBe(first);
    expect(renders.sort(byNumber)).toEqual(ids(1995, 2015));

    // Another list (a search): the rows that stay keep their element and render not.
    const kept = view.slotOf('r2000');
    renders = [];
    view.rerender(list(items.filter((_, i) => i % 1000 !== 500)));
    expect(view.slotOf('r2000')).toBe(kept);
    expect(kept.dataset.index).toBe('1998');
    expect(renders.sort(byNumber)).toEqual(['r2016', 'r2017']);
  });

  it('follows a row that grows: in sight at once, out of sight soon or with the next render, the rows in sight kept in place', async () => {
    vi.useFakeTimers();
    try {
      const items = records(10_000);
      const view = show(items);
      await view.scrollTo(5000 * ROW_PX);
      const grow = (i: number) => act(() => store.setRecord(`r${i}`, { ...items[i], tall: true }));
      const wait = (ms: number) =>
        act(() => {
          vi.advanceTimersByTime(ms);
        });
      renders = [];

      // Above sight: nothing moves at first, then the list grows and the area scrolls
      // with it, so the rows in sight stay where they are on screen.
      await grow(10);
      expect([view.height(), view.area.scrollTop]).toEqual([`${10_000 * ROW_PX}px`, 5000 * ROW_PX]);
      await wait(DEFERRED_HEIGHT_MS);
      expect([view.height(), view.area.scrollTop]).toEqual([`${10_000 * ROW_PX + 15}px`, 5000 * ROW_PX + 15]);
      expect(view.slotOf('r5000').style.top).toBe(`${5000 * ROW_PX + 15}px`);
      expect(view.slotOf('r9999').style.top).toBe(`${9999 * ROW_PX + 15}px`);
      // Its row is not made: nothing rendered.
      expect(renders).toEqual([]);

      // Far below, then in sight: the row in sight at once, the one below with it.
      await grow(9000);
      expect(view.height()).toBe(`${10_000 * ROW_PX + 15}px`);
      await grow(5000);
      expect(view.height()).toBe(`${10_000 * ROW_PX + 45}px`);
      expect(view.area.scrollTop).toBe(5000 * ROW_PX + 15);
      expect(view.slotOf('r5000').style.height).toBe(`${TALL_PX}px`);
      expect(view.slotOf('r5001').style.top).toBe(`${5001 * ROW_PX + 30}px`);
      expect(view.slotOf('r9999').style.top).toBe(`${9999 * ROW_PX + 45}px`);
      expect(renders).toEqual(['r5000']);

      // A mark: only a made row renders.
      renders = [];
      await act(() => store.mark('marked', ['r5003', 'r7000']));
      expect(renders).toEqual(['r5003']);
      expect(view.slotOf('r5003').querySelector('[data-testid=row]')!.getAttribute('data-marked')).toBe('true');
    } finally {
      vi.useRealTimers();
    }
  });

  it('makes a new list from its start when the old scroll position lies beyond its end', async () => {
    const view = show(records(10_000));
    await view.scrollTo(5000 * ROW_PX);
    view.rerender(list(records(30)));
    expect(view.height()).toBe(`${30 * ROW_PX}px`);
    // The area can stand no lower than the new end: the rows there and above are made.
    expect(view.made()).toEqual(['r0', ...ids(15, 29)]);
    view.rerender(list([]));
    expect(view.made()).toEqual([]);
    expect(view.height()).toBe('0px');
  });
});

describe('WindowedList and the keyboard', () => {
  const buttonOf = (view: ReturnType<typeof show>, id: string) => view.slotOf(id).querySelector('button')!;
  const focusedId = () => (document.activeElement as HTMLElement | null)?.textContent;
  // Whether the list took the Tab (else the page's own order holds).
  const tab = async (target: Element, shiftKey = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
    await act(() => {
      target.dispatchEvent(event);
    });
    return event.defaultPrevented;
  };

  it('Tab and Shift+Tab go from row to row beyond the rows made, bringing each into sight', async () => {
    const view = show(records(10_000));
    buttonOf(view, 'r15').focus();
    // r16 is not made yet: Tab makes it, scrolls it into sight and focuses it.
    expect(await tab(document.activeElement!)).toBe(true);
    expect(focusedId()).toBe('r16');
    expect(view.area.scrollTop).toBe(17 * ROW_PX - VIEWPORT_PX);
    expect(view.made()).toContain('r16');

    await view.scrollTo(5000 * ROW_PX);
    buttonOf(view, 'r4995').focus();
    expect(await tab(document.activeElement!, true)).toBe(true);
    expect(focusedId()).toBe('r4994');
    expect(view.area.scrollTop).toBe(4994 * ROW_PX);

    // From the first row backwards and the last row onwards, the page's own order.
    buttonOf(view, 'r0').focus();
    expect(await tab(document.activeElement!, true)).toBe(false);
    buttonOf(view, 'r9999').focus();
    expect(await tab(document.activeElement!)).toBe(false);
  });

  it('passes over a row with nothing to focus', async () => {
    const items = records(100);
    items[16] = { id: 'r16', disabled: true };
    const view = show(items);
    buttonOf(view, 'r15').focus();
    await tab(document.activeElement!);
    expect(focusedId()).toBe('r17');
  });

  it('keeps the row holding the focus made while the list scrolls away from it', async () => {
    const view = show(records(10_000));
    const button = buttonOf(view, 'r3');
    button.focus();
    await view.scrollTo(5000 * ROW_PX);
    expect(view.made()).toEqual(['r0', 'r3', ...ids(4995, 5015), 'r9999']);
    expect(document.activeElement).toBe(button);
    // Tab from there goes on to the row after it, not to a row in sight.
    await tab(button);
    expect(focusedId()).toBe('r4');

    // Once the focus has left the list, the row goes with the next move.
    fireEvent.focusOut(document.activeElement!, { relatedTarget: document.body });
    await view.scrollTo(5001 * ROW_PX);
    expect(view.made()).not.toContain('r4');
  });
});
