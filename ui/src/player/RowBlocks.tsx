// The rows of a library list in blocks of `ROWS_PER_BLOCK`. Every row stays in the page,
// but WebKit lays out and paints only the blocks near the visible part of the list
// (`content-visibility: auto`); a block out of sight takes the height of its rows, so
// the list keeps its full height and the scroll bar its size. This bounds what one
// change costs with thousands of rows listed:
//   - a row whose height changes (an analysis result adds a line) moves the rest of its
//     block and the blocks after it, not every row after it: with 5,000 rows in one run
//     WebKit spent 130–180 ms in the frame after such a change, in blocks 10–24 ms;
//   - a frame for a change elsewhere (the player bar's time) no longer walks every row:
//     14 ms with 12,000 catalogue rows before, 2 ms in blocks.
//
// The blocks hold the whole list, and the search only hides the rows it does not match
// (`hidden`, 0 px high): no row is made anew when it matches again. Hiding or showing a
// row still costs WebKit work also in a block out of sight: with 25,000 rows, a keystroke
// that hid or showed 14,000 of them at once took 180–270 ms to its frame. So a block
// applies its rows' hiding at once only while it is near sight; a block further away
// takes its new height at once and its rows a few blocks a frame after (the keystroke's
// frame then came after 60–90 ms), or at once when it comes near.

import type { VNode } from 'preact';
import { useLayoutEffect, useMemo, useReducer, useRef } from 'preact/hooks';

export const ROWS_PER_BLOCK = 100;

// How far around the visible part a block counts as near sight, as a margin of the
// viewport: beyond WebKit's own margin for `content-visibility: auto`, so no block it
// lays out still waits for its rows.
const NEAR_MARGIN = '100% 0px';

// Rows of blocks out of sight looked at per frame; with half of them hidden or shown,
// about 20 ms of WebKit's work.
const DEFERRED_ROWS_PER_FRAME = 500;

// What the blocks need to know of their rows: each row's key and its height while shown,
// a way to hear of a change of that key's row (its record or marks: the block then
// renders its rows again, each a memo of its own props, and follows its height, which an
// analysis changes), with a count of all changes so far, and the rows the search hides.
// Rows hold no state and listen to nothing themselves: with 25,000 rows, each row's own
// subscription and hooks took about 1 KB.
export type RowLayout<T> = {
  key: (item: T) => string;
  height: (item: T) => number;
  subscribe?: (key: string, listener: () => void) => () => void;
  changes?: () => number;
  hidden?: { has: (key: string) => boolean; subscribe: (listener: () => void) => () => void };
};

// Which blocks are near sight, told by one intersection observer. Without one (as in the
// tests' DOM) every block counts as near; so does a block not yet measured.
class NearSight {
  private readonly observer: IntersectionObserver | null;
  private readonly near = new WeakMap<Element, boolean>();
  private readonly comingNear = new Map<Element, () => void>();

  constructor() {
    this.observer =
      typeof IntersectionObserver === 'undefined'
        ? null
        : new IntersectionObserver(
            (entries) => {
              for (const entry of entries) {
                this.near.set(entry.target, entry.isIntersecting);
                if (entry.isIntersecting) this.comingNear.get(entry.target)?.();
              }
            },
            { rootMargin: NEAR_MARGIN },
          );
  }

  isNear = (element: Element): boolean => this.near.get(element) ?? true;

  watch(element: Element, onComingNear: () => void): () => void {
    this.comingNear.set(element, onComingNear);
    this.observer?.observe(element);
    return () => {
      this.comingNear.delete(element);
      this.observer?.unobserve(element);
    };
  }

  disconnect(): void {
    this.observer?.disconnect();
  }
}

// Blocks whose rows wait to be hidden or shown, served from animation frames.
const waiting = new Map<object, { rows: number; apply: () => void }>();
let frameDue = false;

function serveWaiting(): void {
  frameDue = false;
  let budget = DEFERRED_ROWS_PER_FRAME;
  for (const [block, { rows, apply }] of waiting) {
    if (budget <= 0) break;
    waiting.delete(block);
    apply();
    budget -= rows;
  }
  if (waiting.size > 0) requestServe();
}

function requestServe(): void {
  if (frameDue) return;
  frameDue = true;
  requestAnimationFrame(serveWaiting);
}

type BlockProps<T> = { items: readonly T[]; renderRow: (item: T) => VNode; layout: RowLayout<T>; sight: NearSight };

// `renderRow` makes exactly one element per row: the block finds its rows' elements as
// its children, in the order of its items.
function RowBlock<T>({ items, renderRow, layout, sight }: BlockProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const seen = useRef(0);
  seen.current = layout.changes?.() ?? 0;
  useLayoutEffect(() => {
    const block = ref.current as HTMLDivElement;
    const hidden = layout.hidden;
    const isHidden = (item: T) => hidden !== undefined && hidden.has(layout.key(item));
    let shownHeight = -1;
    const applyRows = () => {
      waiting.delete(block);
      items.forEach((item, i) => {
        const row = block.children[i] as HTMLElement | undefined;
        const hide = isHidden(item);
        if (row !== undefined && row.hidden !== hide) row.hidden = hide;
      });
    };
    // The block's height at once; its rows at once while near sight, else soon.
    const update = () => {
      const height = items.reduce((sum, item) => (isHidden(item) ? sum : sum + layout.height(item)), 0);
      if (height !== shownHeight) {
        shownHeight = height;
        block.style.setProperty('contain-intrinsic-size', `none ${height}px`);
      }
      if (sight.isNear(block)) {
        applyRows();
      } else {
        waiting.set(block, { rows: items.length, apply: applyRows });
        requestServe();
      }
    };
    // Changes of many rows at once (a keystroke, rows of a new search) are summed up once.
    let due = false;
    let live = true;
    const updateSoon = () => {
      if (due) return;
      due = true;
      queueMicrotask(() => {
        due = false;
        if (live) update();
      });
    };
    const changed = () => {
      rerender(0);
      updateSoon();
    };
    const unsubscribes = [
      ...(layout.subscribe === undefined ? [] : items.map((item) => layout.subscribe!(layout.key(item), changed))),
      ...(hidden === undefined ? [] : [hidden.subscribe(updateSoon)]),
      sight.watch(block, () => {
        if (waiting.has(block)) applyRows();
      }),
    ];
    update();
    // A change between the render and the subscriptions.
    if ((layout.changes?.() ?? 0) !== seen.current) rerender(0);
    return () => {
      live = false;
      waiting.delete(block);
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, [items, layout, sight]);
  return (
    <div ref={ref} data-testid="row-block" style={{ 'content-visibility': 'auto' }}>
      {items.map(renderRow)}
    </div>
  );
}

type Props<T> = {
  items: readonly T[];
  renderRow: (item: T) => VNode;
  layout: RowLayout<T>;
};

export function RowBlocks<T>({ items, renderRow, layout }: Props<T>) {
  const sight = useMemo(() => new NearSight(), []);
  useLayoutEffect(() => () => sight.disconnect(), [sight]);
  const blocks: VNode[] = [];
  for (let start = 0; start < items.length; start += ROWS_PER_BLOCK) {
    blocks.push(
      <RowBlock key={start} items={items.slice(start, start + ROWS_PER_BLOCK)} renderRow={renderRow} layout={layout} sight={sight} />,
    );
  }
  return <>{blocks}</>;
}
