// A play queue: the tracks in play order and which one is current. It only keeps order;
// starting and stopping playback is the views' work. Every change is published: a new
// state value, written to local storage, then handed to each listener in subscription
// order.

import { oneByteTexts } from '../oneByteJson';
import { isPitchAnalysis, isPlainObject, type LocalTrack, type OnDemandTrack } from '../records';
import { flushWhenHidden, readStoredJson, storageKeys, writeStored, writesAfterFrame, type FrameWrites } from '../storage';

export type QueueState<T> = { tracks: T[]; currentIndex: number };
export type QueueListener<T> = (state: QueueState<T>) => void;

// Turns one stored entry into a record, or null to drop it.
export type RecordReader<T> = (entry: Record<string, unknown>) => T | null;

const emptyQueue = <T>(): QueueState<T> => ({ tracks: [], currentIndex: -1 });

function isIndexIn(index: unknown, length: number): index is number {
  return Number.isInteger(index) && (index as number) >= 0 && (index as number) < length;
}

// Reads a stored queue, keeping only what the views can render: entries that are records
// with a text identity, the first of each identity. The current index follows its track
// past the dropped entries; when its entry itself was dropped (and no record of the same
// track stays) there is no current track. Anything else loads as the empty queue.
export function loadQueueState<T>(stored: unknown, identity: string, readRecord: RecordReader<T>): QueueState<T> {
  if (!isPlainObject(stored) || !Array.isArray(stored.tracks)) return emptyQueue();
  const storedIndex = stored.currentIndex;
  const tracks: T[] = [];
  const kept = new Map<string, number>();
  let currentIndex = -1;
  stored.tracks.forEach((entry: unknown, at: number) => {
    const id = isPlainObject(entry) ? entry[identity] : undefined;
    if (typeof id === 'string' && !kept.has(id)) {
      const record = readRecord(entry as Record<string, unknown>);
      if (record !== null) {
        kept.set(id, tracks.length);
        tracks.push(record);
      }
    }
    if (at === storedIndex && typeof id === 'string') currentIndex = kept.get(id) ?? -1;
  });
  return { tracks, currentIndex };
}

// A record's stored text (one-byte JSON, see oneByteJson) and the values of its own
// fields it was made from.
type RecordText = { text: string; values: unknown[] };

// Whether the record's own fields still hold `values`, in order.
function holds(record: object, values: readonly unknown[]): boolean {
  let at = 0;
  for (const field in record) {
    if (at >= values.length || (record as Record<string, unknown>)[field] !== values[at]) return false;
    at += 1;
  }
  return at === values.length;
}

export class QueueStore<T extends object> {
  private state: QueueState<T>;
  private listeners: QueueListener<T>[] = [];
  // Each queued record's stored text, made once: a change writes the queue from its
  // records' texts, so that one "+" costs about as much with 1,000 queued as with 10
  // (the whole queue made into JSON anew took 5 ms at 1,000). A record whose fields
  // were set anew since (a play gives a queued file its analysis) gets its text anew.
  private texts = new WeakMap<T, RecordText>();
  // Set for a queue whose writes come after the next frame (see writesAfterFrame).
  private readonly writes: FrameWrites | null;

  constructor(
    private readonly storageKey: string,
    private readonly identity: keyof T & string,
    readRecord: RecordReader<T> = (entry) => entry as T,
    { afterFrame = false }: { afterFrame?: boolean } = {},
  ) {
    this.state = loadQueueState(readStoredJson(storageKey), identity, readRecord);
    this.writes = afterFrame ? writesAfterFrame(() => this.write()) : null;
  }

  // Writes a change still waiting for its frame at once.
  flush = (): void => this.writes?.flush();

  // Adds a listener; the returned function removes it again.
  subscribe = (listener: QueueListener<T>): (() => void) => {
    this.listeners.push(listener);
    return () => {
      const at = this.listeners.indexOf(listener);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  };

  getState = (): QueueState<T> => this.state;

  getCurrent = (): T | null => {
    const { tracks, currentIndex } = this.state;
    return isIndexIn(currentIndex, tracks.length) ? tracks[currentIndex] : null;
  };

  indexOf = (track: T): number => {
    const id = track[this.identity];
    return this.state.tracks.findIndex((queued) => queued[this.identity] === id);
  };

  // Makes the track current; a track not yet queued goes in right after the current one.
  // A queued track keeps its queued record.
  playNow = (track: T): T => {
    const tracks = [...this.state.tracks];
    let current = this.indexOf(track);
    if (current < 0) {
      current = this.state.currentIndex + 1;
      tracks.splice(current, 0, track);
    }
    this.publish(tracks, current);
    return tracks[current];
  };

  addToQueue = (track: T): void => {
    if (this.indexOf(track) >= 0) return;
    this.publish([...this.state.tracks, track], this.state.currentIndex);
  };

  removeAt = (index: number): void => {
    const { tracks, currentIndex: c } = this.state;
    if (!isIndexIn(index, tracks.length)) return;
    const rest = tracks.filter((_, i) => i !== index);
    let next = c;
    if (index < c) next = c - 1;
    else if (index === c) next = rest.length > 0 ? Math.min(c, rest.length - 1) : -1;
    this.publish(rest, next);
  };

  // Moves the record at `from` to `to` in the shortened list; a `to` beyond its end
  // means the end, and the current track stays current wherever it lands.
  move = (from: number, to: number): void => {
    const { tracks, currentIndex: c } = this.state;
    if (!isIndexIn(from, tracks.length) || !Number.isInteger(to) || to < 0) return;
    const target = Math.min(to, tracks.length - 1);
    if (from === target) return;
    const rest = [...tracks];
    const [record] = rest.splice(from, 1);
    rest.splice(target, 0, record);
    let next = c;
    if (c === from) next = target;
    else if (from < c && target >= c) next = c - 1;
    else if (from > c && target <= c) next = c + 1;
    this.publish(rest, next);
  };

  next = (): T | null => {
    const { tracks, currentIndex: c } = this.state;
    if (c + 1 >= tracks.length) return null;
    this.publish([...tracks], c + 1);
    return tracks[c + 1];
  };

  prev = (): T | null => {
    const { tracks, currentIndex: c } = this.state;
    if (c - 1 < 0) return null;
    this.publish([...tracks], c - 1);
    return tracks[c - 1];
  };

  clear = (): void => {
    this.publish([], -1);
  };

  private publish(tracks: T[], currentIndex: number): void {
    this.state = { tracks, currentIndex };
    if (this.writes === null) this.write();
    else this.writes.request();
    // A listener may unsubscribe while being told; the others are still told.
    for (const listener of [...this.listeners]) listener(this.state);
  }

  // The state as `JSON.stringify` would write it, from the records' texts.
  private write(): void {
    const { tracks, currentIndex } = this.state;
    let texts: string[];
    try {
      const fresh = tracks.filter((record) => {
        const made = this.texts.get(record);
        return made === undefined || !holds(record, made.values);
      });
      oneByteTexts(fresh.map((record) => JSON.stringify(record))).forEach((text, at) =>
        this.texts.set(fresh[at], { text, values: Object.values(fresh[at]) }),
      );
      texts = tracks.map((record) => this.texts.get(record)!.text);
    } catch {
      return;
    }
    writeStored(this.storageKey, `{"tracks":[${texts.join(',')}],"currentIndex":${JSON.stringify(currentIndex)}}`);
  }
}

// "Als nächstes": queue the track if needed and bring it right after the current one,
// unless it already stands there, before it, or is the current one.
export function queuePlayNext<T extends object>(queue: QueueStore<T>, track: T): void {
  queue.addToQueue(track);
  const index = queue.indexOf(track);
  const slot = queue.getState().currentIndex + 1;
  if (index > slot) queue.move(index, slot);
}

// A stored file whose analysis lacks a usable pitch is kept, as not analysed.
function readLocalTrack(entry: Record<string, unknown>): LocalTrack {
  const track = entry as unknown as LocalTrack;
  return isPitchAnalysis(track.kammerton) ? track : { ...track, kammerton: null };
}

// The page's queues write after the frame of the change (a "+" then costs the same with
// 4,000 queued as with none; the write itself, 1.5 MB of text then, took WebKit about
// 4 ms) and at once when the page is hidden or closed. A program killed right after a
// change loses that change only when it dies before that frame is over.
export const onDemandQueue = new QueueStore<OnDemandTrack>(storageKeys.onDemandQueue, 'track_id', undefined, { afterFrame: true });
export const localQueue = new QueueStore<LocalTrack>(storageKeys.localQueue, 'path', readLocalTrack, { afterFrame: true });
flushWhenHidden(() => {
  onDemandQueue.flush();
  localQueue.flush();
});
