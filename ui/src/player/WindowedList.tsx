// A list that makes only the rows in and near the visible part of its scroll area: the
// list is as high as all its rows (their heights are known without laying them out),
// each row made stands where it would stand among all of them, and as the area scrolls
// the rows that leave it take the records that come into it (one element per row kept,
// by record key, so a row that stays is neither made anew nor rendered again). With
// 100,000 rows the page then holds a few dozen rows, and what one row's change costs no
// longer grows with the list: its height goes into `RowOffsets`, and a row out of sight
// is not rendered at all.
//
// What the listener can reach behaves as if every row were there: the first and last
// rows are always made, so Tab into the list from before or after it lands where it
// would; Tab and Shift+Tab from a row's last part go on to the next row's (made and
// brought into view first); the row holding the focus stays made while the list
// scrolls away from it; a row's height that changes above the visible part moves the
// scroll position with it, so nothing in sight moves.

import { Component, createRef, type ComponentChild } from 'preact';
import { RowOffsets } from './rowOffsets';
import { rowClass } from './rowSheet';

// Rows made beyond the visible part on each side, as a part of its height (and at
// least `MIN_MARGIN_PX`): a scroll of up to that much finds its rows made.
const MARGIN_PART = 0.5;
const MIN_MARGIN_PX = 200;

// How many rows without a part to focus Tab passes over before it gives up.
const TAB_SEARCH_ROWS = 50;

// How long the list may wait with the heights of rows out of sight: nothing in sight
// moves meanwhile, only the scroll bar is a little off. "Alle analysieren" changes a row
// every 10-20 ms, mostly out of sight, and rendering the list for each filled the page's
// memory with what each render left behind.
export const DEFERRED_HEIGHT_MS = 300;

// Told of every row whose record or marks changed, by key; `changes()` counts all
// changes so far (a change between a render and the subscription is caught by it).
export type RowChanges = {
  listen: (listener: (key: string) => void) => () => void;
  changes: () => number;
};

export type WindowedListProps<T> = {
  items: readonly T[];
  keyOf: (item: T) => string;
  // A row's height in px, from its latest record; asked again when `changes` tells of
  // its key. The row itself must be exactly this high.
  heightOf: (item: T) => number;
  renderRow: (item: T, index: number) => ComponentChild;
  changes?: RowChanges;
  // A row brought wholly into sight (scrolling as little as it takes) when the list is
  // shown, and again whenever this index or the number of rows changes.
  revealIndex?: number;
};

const listClass = rowClass('window-list', { position: 'relative' });
const slotClass = rowClass('window-slot', { position: 'absolute', left: 0, right: 0, top: 0 });

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The nearest ancestor that scrolls vertically, or none.
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

type Range = { from: number; to: number } | null;

export class WindowedList<T> extends Component<WindowedListProps<T>> {
  private readonly list = createRef<HTMLDivElement>();
  private scroller: HTMLElement | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private unlisten: (() => void) | null = null;
  private seenChanges = 0;

  private offsets = new RowOffsets(0, () => 0);
  private offsetsFor: { items: readonly T[]; heightOf: (item: T) => number } | null = null;
  private indexByKey: Map<string, number> | null = null;

  // The scroll area as last read: its scroll position, its visible height (0 until
  // known), and where the list starts inside it.
  private scrollTop = 0;
  private viewport = 0;
  private listTop = 0;
  private remeasure = true;
  // Height gained by rows wholly above the visible part since the last render.
  private anchorShift = 0;

  // Slots of the rows made, by record key; slot numbers free for the next rows.
  private slots = new Map<string, number>();
  private freeSlots: number[] = [];
  private looseSlots: number[] = [];
  // The slots in page order, and the keys of the rows made.
  private order: number[] = [];
  private made = new Set<string>();
  private nextSlot = 0;
  private rendered: Range = null;
  private focusedKey: string | null = null;
  // A row Tab goes to once it is made: its index and the direction Tab went.
  private pendingFocus: { index: number; step: 1 | -1; left: number } | null = null;

  componentDidMount(): void {
    const list = this.list.current as HTMLDivElement;
    this.scroller = scrollerOf(list);
    const scroller = this.scroller;
    if (scroller !== null) {
      scroller.addEventListener('scroll', this.onScroll, { passive: true });
      if (typeof ResizeObserver !== 'undefined') {
        this.resizeObserver = new ResizeObserver(this.onResize);
        this.resizeObserver.observe(scroller);
      }
    }
    window.addEventListener('resize', this.onResize);
    this.listen();
    this.measure();
    this.afterRender();
    this.revealAsked();
  }

  componentDidUpdate(previous: WindowedListProps<T>): void {
    if (previous.changes !== this.props.changes) this.listen();
    if (this.remeasure) this.measure();
    this.afterRender();
    if (previous.revealIndex !== this.props.revealIndex || previous.items.length !== this.props.items.length) this.revealAsked();
  }

  private revealAsked(): void {
    const index = this.props.revealIndex;
    if (index === undefined || index < 0 || index >= this.props.items.length) return;
    this.reveal(index);
    this.updateIfMoved();
  }

  componentWillUnmount(): void {
    if (this.heightTimer !== null) clearTimeout(this.heightTimer);
    this.scroller?.removeEventListener('scroll', this.onScroll);
    this.resizeObserver?.disconnect();
    window.removeEventListener('resize', this.onResize);
    this.unlisten?.();
    this.unlisten = null;
  }

  private listen(): void {
    this.unlisten?.();
    const changes = this.props.changes;
    this.unlisten = changes === undefined ? null : changes.listen(this.onChange);
    // A change between the render and the subscription.
    if (changes !== undefined && changes.changes() !== this.seenChanges) this.forceUpdate();
  }

  // The scroll area's size and the list's place in it; renders again when that moves
  // the rows to make.
  private measure(): void {
    this.remeasure = false;
    const scroller = this.scroller;
    const list = this.list.current;
    if (scroller === null || list === null) return;
    this.scrollTop = scroller.scrollTop;
    this.viewport = scroller.clientHeight;
    this.listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
    this.updateIfMoved();
  }

  private afterRender(): void {
    if (this.anchorShift !== 0 && this.scroller !== null) {
      this.scrollTop += this.anchorShift;
      this.scroller.scrollTop = this.scrollTop;
    }
    this.anchorShift = 0;
    this.focusPending();
  }

  private onScroll = (): void => {
    if (this.scroller === null) return;
    this.scrollTop = this.scroller.scrollTop;
    this.updateIfMoved();
  };

  private onResize = (): void => {
    this.measure();
  };

  private updateIfMoved(): void {
    const range = this.range();
    const rendered = this.rendered;
    if (range === null ? rendered !== null : rendered === null || range.from !== rendered.from || range.to !== rendered.to) {
      this.forceUpdate();
    }
  }

  private onChange = (key: string): void => {
    const index = this.indexOf(key);
    if (index === undefined) return;
    const { items, heightOf } = this.props;
    const before = this.offsets.heightOf(index);
    const change = this.offsets.setHeight(index, heightOf(items[index]));
    if (change !== 0) {
      // A row wholly above the visible part: the rows in sight keep their place.
      const viewTop = this.scrollTop + this.anchorShift - this.listTop;
      if (this.offsets.offsetOf(index) + before <= viewTop) this.anchorShift += change;
    }
    if (this.made.has(key)) this.forceUpdate();
    else if (change !== 0) this.updateSoon();
  };

  // A render within DEFERRED_HEIGHT_MS for heights out of sight; any render before it
  // takes them along.
  private heightTimer: ReturnType<typeof setTimeout> | null = null;

  private updateSoon(): void {
    if (this.heightTimer !== null) return;
    this.heightTimer = setTimeout(() => {
      this.heightTimer = null;
      this.forceUpdate();
    }, DEFERRED_HEIGHT_MS);
  }

  private indexOf(key: string): number | undefined {
    if (this.indexByKey === null) {
      const { items, keyOf } = this.props;
      this.indexByKey = new Map();
      for (let i = 0; i < items.length; i++) this.indexByKey.set(keyOf(items[i]), i);
    }
    return this.indexByKey.get(key);
  }

  private offsetsOf(items: readonly T[], heightOf: (item: T) => number): RowOffsets {
    const built = this.offsetsFor;
    if (built === null || built.items !== items || built.heightOf !== heightOf) {
      this.offsets = new RowOffsets(items.length, (i) => heightOf(items[i]));
      this.offsetsFor = { items, heightOf };
      this.indexByKey = null;
      this.remeasure = true;
    }
    return this.offsets;
  }

  // The rows in and near the visible part. Until the area has been laid out its height
  // counts as the window's.
  private range(): Range {
    const offsets = this.offsets;
    if (offsets.count === 0) return null;
    const viewport = this.viewport > 0 ? this.viewport : window.innerHeight;
    const margin = Math.max(MIN_MARGIN_PX, viewport * MARGIN_PART);
    // Where the area will stand once it has taken the list's height: a list that shrank
    // leaves it no further down than its end.
    const top = Math.max(0, Math.min(this.scrollTop + this.anchorShift - this.listTop, offsets.total - viewport));
    return { from: offsets.indexAt(top - margin), to: offsets.indexAt(top + viewport + margin) };
  }

  // Scrolls the area so that the row at `index` is wholly in sight, as little as it takes.
  private reveal(index: number): void {
    const scroller = this.scroller;
    if (scroller === null) return;
    const viewport = this.viewport > 0 ? this.viewport : window.innerHeight;
    const top = this.listTop + this.offsets.offsetOf(index);
    const bottom = top + this.offsets.heightOf(index);
    const viewTop = this.scrollTop + this.anchorShift;
    let next = viewTop;
    if (top < viewTop) next = top;
    else if (bottom > viewTop + viewport) next = bottom - viewport;
    if (next === viewTop) return;
    this.scrollTop = next - this.anchorShift;
    scroller.scrollTop = next;
  }

  private focusables(index: number): HTMLElement[] {
    const slot = this.list.current?.querySelector(`:scope > [data-index="${index}"]`);
    return slot ? [...slot.querySelectorAll<HTMLElement>(FOCUSABLE)] : [];
  }

  private focusPending(): void {
    const pending = this.pendingFocus;
    if (pending === null) return;
    this.pendingFocus = null;
    const parts = this.focusables(pending.index);
    if (parts.length > 0) {
      (pending.step > 0 ? parts[0] : parts[parts.length - 1]).focus({ preventScroll: true });
      return;
    }
    // A row with nothing to focus (its one button disabled): on to the next.
    this.tabTo(pending.index + pending.step, pending.step, pending.left - 1);
  }

  private tabTo(index: number, step: 1 | -1, left: number): boolean {
    if (index < 0 || index >= this.offsets.count || left <= 0) return false;
    this.pendingFocus = { index, step, left };
    this.reveal(index);
    this.forceUpdate();
    return true;
  }

  private slotIndex(target: EventTarget | null): number | null {
    const slot = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
    if (slot === null || slot.parentElement !== this.list.current) return null;
    return Number(slot.dataset.index);
  }

  private onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
    const index = this.slotIndex(event.target);
    if (index === null) return;
    const step = event.shiftKey ? -1 : 1;
    // Within the row the page's own order holds.
    const parts = this.focusables(index);
    const at = parts.indexOf(event.target as HTMLElement);
    if (at !== -1 && at + step >= 0 && at + step < parts.length) return;
    if (this.tabTo(index + step, step, TAB_SEARCH_ROWS)) event.preventDefault();
  };

  private onFocusIn = (event: FocusEvent): void => {
    const index = this.slotIndex(event.target);
    if (index !== null && index < this.props.items.length) this.focusedKey = this.props.keyOf(this.props.items[index]);
  };

  private onFocusOut = (event: FocusEvent): void => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !this.list.current?.contains(next)) this.focusedKey = null;
  };

  render({ items, keyOf, heightOf, renderRow, changes }: WindowedListProps<T>) {
    this.seenChanges = changes?.changes() ?? 0;
    const offsets = this.offsetsOf(items, heightOf);
    const count = items.length;
    const range = this.range();
    this.rendered = range;

    // The rows to make: the window, the row holding the focus and the row Tab goes to,
    // each in a slot of its own, and the first and last rows.
    const middle: number[] = [];
    // A focused part whose row made its inside anew is gone with the focus.
    if (this.focusedKey !== null && !this.list.current?.contains(document.activeElement)) this.focusedKey = null;
    if (range !== null) {
      const extra = new Set<number>();
      if (this.focusedKey !== null) {
        const focused = this.indexOf(this.focusedKey);
        if (focused === undefined) this.focusedKey = null;
        else extra.add(focused);
      }
      if (this.pendingFocus !== null) extra.add(this.pendingFocus.index);
      for (const index of extra) if (index < range.from || index > range.to) middle.push(index);
      for (let index = range.from; index <= range.to; index++) middle.push(index);
    }
    const inMiddle = middle.filter((index) => index > 0 && index < count - 1);

    // Rows that stay keep their slot; the others take the slots left free. A key listed
    // twice makes its second row a row of its own.
    const keys = inMiddle.map((index) => keyOf(items[index]));
    const before = this.slots;
    const slots = new Map<string, number>();
    for (const key of keys) {
      const slot = before.get(key);
      if (slot !== undefined) slots.set(key, slot);
    }
    for (const [key, slot] of before) if (!slots.has(key)) this.freeSlots.push(slot);
    this.freeSlots.push(...this.looseSlots);
    this.looseSlots = [];
    const take = () => this.freeSlots.pop() ?? this.nextSlot++;
    const used = new Set<string>();
    const placed = inMiddle.map((index, i): [slot: number, index: number] => {
      const key = keys[i];
      if (used.has(key)) {
        const loose = take();
        this.looseSlots.push(loose);
        return [loose, index];
      }
      used.add(key);
      let slot = slots.get(key);
      if (slot === undefined) {
        slot = take();
        slots.set(key, slot);
      }
      return [slot, index];
    });
    this.slots = slots;
    // The rows in list order, but while the focus is in the list: a row that is moved in
    // the page loses the focus, so the rows made before keep their order then, and the
    // rows made now follow them (the list moves the focus itself, see onKeyDown).
    if (this.focusedKey !== null || this.pendingFocus !== null) {
      const rank = new Map(this.order.map((slot, i) => [slot, i]));
      placed.sort((a, b) => (rank.get(a[0]) ?? Infinity) - (rank.get(b[0]) ?? Infinity) || a[1] - b[1]);
    } else {
      placed.sort((a, b) => a[1] - b[1]);
    }
    this.order = placed.map(([slot]) => slot);
    this.made = new Set(keys);
    if (count > 0) this.made.add(keyOf(items[0]));
    if (count > 1) this.made.add(keyOf(items[count - 1]));

    const row = (slot: number | string, index: number) => (
      <div
        key={slot}
        role="listitem"
        aria-posinset={index + 1}
        aria-setsize={count}
        data-index={index}
        class={slotClass}
        style={`top:${offsets.offsetOf(index)}px;height:${offsets.heightOf(index)}px`}
      >
        {renderRow(items[index], index)}
      </div>
    );
    const rows = [];
    if (count > 0) rows.push(row('first', 0));
    for (const [slot, index] of placed) rows.push(row(slot, index));
    if (count > 1) rows.push(row('last', count - 1));

    return (
      <div
        ref={this.list}
        role="list"
        data-testid="windowed-list"
        class={listClass}
        style={`height:${offsets.total}px`}
        onKeyDown={this.onKeyDown}
        onFocusIn={this.onFocusIn}
        onFocusOut={this.onFocusOut}
      >
        {rows}
      </div>
    );
  }
}
