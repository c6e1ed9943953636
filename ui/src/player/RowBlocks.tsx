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
// frame then came after 60–90 ms), or at once when it comes near. A block left with
// fewer rows shown than fill the window applies them at once too: once the list has
// shrunk it may well be in sight.
//
// A row whose height changes in a block out of sight (an analysis result of "Alle
// analysieren", which goes through the list faster than the eye) moves every block after
// it, and with 20,000 rows and more that cost WebKit about 20 ms a result (1–2 ms with
// 16,000 and fewer; not the list's height, the rows' count decides). Such a block takes
// its new height with the others of the last `DEFERRED_HEIGHT_MS`, or at once when it
// comes near sight: until then the scroll bar is a little off, nothing on screen moves.
//
// Still costly: a search whose few matches are spread over many blocks (24 of 25,000 in
// 22 blocks) brings those blocks into sight with their hidden rows, and WebKit lays out
// each hidden row, its text shaped, at 0.1–0.4 ms a row: the keystroke's frame comes
// after about 100 ms, two more frames take 0.8–1 s each.

import type { VNode } from 'preact';
import { useLayoutEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { addRule, rowClass } from './rowSheet';

export const ROWS_PER_BLOCK = 100;

// How far around the visible part a block counts as near sight, as a margin of the
// viewport: beyond WebKit's own margin for `content-visibility: auto`, so no block it
// lays out still waits for its rows.
const NEAR_MARGIN = '100% 0px';

// Rows of blocks out of sight looked at per frame; with half of them hidden or shown,
// about 20 ms of WebKit's work.
const DEFERRED_ROWS_PER_FRAME = 500;

// How long a block out of sight may wait with the height its rows' changes gave it.
export const DEFERRED_HEIGHT_MS = 1000;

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

// A block whose rows the search all hides leaves the list's flow (`hidden`: placed far
// above the page, out of sight, so WebKit skips it) until a row of it is shown again.
// Blocks of 0 px kept in the flow all came into sight once few rows were shown, and
// WebKit then laid out their hidden rows one frame after the other, 40 ms and more each,
// for about 10 s (one row of 25,000 shown: the web process at 100 % of a core). Taking
// such blocks out with `display: none` instead cost the making of their rows' boxes
// anew: 250 ms for a keystroke that emptied 140 blocks, 500 ms to show them again.
const blockClass = rowClass('block', { 'content-visibility': 'auto' } as Record<string, string>);
addRule(`.${blockClass}[hidden]`, { display: 'block', position: 'absolute', top: '-100000px' });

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

// Blocks out of sight whose new height waits, served together.
const heightsDue = new Map<object, () => void>();
let heightTimer: ReturnType<typeof setTimeout> | null = null;

function deferHeight(block: object, apply: () => void): void {
  heightsDue.set(block, apply);
  if (heightTimer !== null) return;
  heightTimer = setTimeout(() => {
    heightTimer = null;
    const due = [...heightsDue.values()];
    heightsDue.clear();
    for (const apply of due) apply();
  }, DEFERRED_HEIGHT_MS);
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
    const applyHeight = (height: number) => {
      heightsDue.delete(block);
      if (height === shownHeight) return;
      shownHeight = height;
      block.style.setProperty('contain-intrinsic-size', `none ${height}px`);
    };
    const applyRows = () => {
      waiting.delete(block);
      items.forEach((item, i) => {
        const row = block.children[i] as HTMLElement | undefined;
        const hide = isHidden(item);
        if (row !== undefined && row.hidden !== hide) row.hidden = hide;
      });
    };
    // The block's height at once (but for `rowsOnly` changes out of sight, see above);
    // its rows at once while near sight, else soon.
    const update = (rowsOnly: boolean) => {
      let height = 0;
      let shown = 0;
      for (const item of items) {
        if (isHidden(item)) continue;
        shown += 1;
        height += layout.height(item);
      }
      if (height === shownHeight) heightsDue.delete(block);
      else if (rowsOnly && !sight.isNear(block)) deferHeight(block, () => applyHeight(height));
      else applyHeight(height);
      const empty = shown === 0;
      if (block.hidden !== empty) block.hidden = empty;
      // A block left with few rows shown may well come into sight once the list has
      // shrunk; while its rows still wait, it would stand there as high as all of them.
      if (sight.isNear(block) || (!empty && height < window.innerHeight)) {
        applyRows();
      } else {
        waiting.set(block, { rows: items.length, apply: applyRows });
        requestServe();
      }
    };
    // Changes of many rows at once (a keystroke, rows of a new search) are summed up once.
    let due = false;
    let dueRowsOnly = true;
    let live = true;
    const updateSoon = (rowsOnly: boolean) => {
      dueRowsOnly &&= rowsOnly;
      if (due) return;
      due = true;
      queueMicrotask(() => {
        const onlyRows = dueRowsOnly;
        due = false;
        dueRowsOnly = true;
        if (live) update(onlyRows);
      });
    };
    const changed = () => {
      rerender(0);
      updateSoon(true);
    };
    const unsubscribes = [
      ...(layout.subscribe === undefined ? [] : items.map((item) => layout.subscribe!(layout.key(item), changed))),
      ...(hidden === undefined ? [] : [hidden.subscribe(() => updateSoon(false))]),
      sight.watch(block, () => {
        if (waiting.has(block)) applyRows();
        heightsDue.get(block)?.();
      }),
    ];
    update(false);
    // A change between the render and the subscriptions.
    if ((layout.changes?.() ?? 0) !== seen.current) rerender(0);
    return () => {
      live = false;
      waiting.delete(block);
      heightsDue.delete(block);
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, [items, layout, sight]);
  return (
    <div ref={ref} data-testid="row-block" class={blockClass}>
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
