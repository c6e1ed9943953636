// Concert-pitch analyses of own music files by path, kept across restarts.
//
// The whole map is written to local storage, at most once a second, and the larger its
// text, the rarer (a second a million characters, at most five): a change is written at
// once when the last write is that long ago, otherwise when that time is over; what is
// not yet written is also written at once when the page is hidden or closed (where
// WebKit says so: it tells a page nothing when the program's window closes). "Alle
// analysieren" brings a result every 10-70 ms, and each write makes the whole text (5 MB
// once storage is full) and hands it to WebKit, whose storage then writes it to disk:
// once a second, that kept the page's memory growing through a long run. A program
// killed during such a run loses the results of its last five seconds at most.
//
// The stored text counts one byte a character whatever the paths and labels hold (see
// oneByteJson). Each entry keeps its stored member text, made once, so a write only
// joins them.
//
// The cache shares the storage quota with the queues and the settings and is the one
// store that gives way: when a write finds storage full, it gives up its least recently
// used entries (those longest neither stored nor looked up) until it fits, and a spare
// room more, so the other stores' next writes fit too; it also gives up entries when
// another store's write finds storage full. The map keeps its entries in order of use,
// oldest first, and the stored object keeps its members in the same order (a path
// begins with "/", so none is an array index, which a JSON object would put first).
// The storage holds about 24,000 analyses; once the cache has given up entries, it says
// so to whoever listens (the own-music view tells the listener why rows show "Analyse"
// again after a restart), once for the page load.

import { oneByteTexts } from '../oneByteJson';
import { isPitchAnalysis, isPlainObject, type PitchAnalysis } from '../records';
import { flushWhenHidden, readStoredJson, setRoomSource, storageKeys, writeStoredOnce, type WriteOutcome } from '../storage';

// What the cache leaves free once it has had to give up entries: room for the next
// writes of the queues (a stored file takes about 250 characters) and the settings.
export const SPARE_ROOM_CHARS = 256 * 1024;

// The least time between two writes of the map, and the most, which a text of
// MAX_WRITE_INTERVAL_MS / 1000 million characters waits.
export const WRITE_INTERVAL_MS = 1000;
export const MAX_WRITE_INTERVAL_MS = 5000;

export const writeIntervalFor = (chars: number): number =>
  Math.min(MAX_WRITE_INTERVAL_MS, Math.max(WRITE_INTERVAL_MS, Math.round(chars / 1000)));

// Reads a stored cache: a plain object from path to analysis. Entries without a finite
// pitch count as none; anything else loads as the empty map.
export function loadAnalyses(stored: unknown): Map<string, PitchAnalysis> {
  const entries = new Map<string, PitchAnalysis>();
  if (!isPlainObject(stored)) return entries;
  for (const [path, analysis] of Object.entries(stored)) {
    if (isPitchAnalysis(analysis)) entries.set(path, analysis);
  }
  return entries;
}

// An entry's analysis and its member text in the stored object ("path":{...}), null
// until a write needs it.
type Entry = { analysis: PitchAnalysis; member: string | null };

const memberJson = (path: string, analysis: PitchAnalysis) => `${JSON.stringify(path)}:${JSON.stringify(analysis)}`;

export class AnalysisCache {
  private entries = new Map<string, Entry>();
  // Set while the last write is less than its interval ago; `unwritten` tells whether a
  // change came since.
  private resting: ReturnType<typeof setTimeout> | null = null;
  private unwritten = false;
  private writtenChars = 0;
  private gaveWay = false;
  private gaveWayListeners = new Set<() => void>();

  constructor(private readonly storageKey: string) {
    for (const [path, analysis] of loadAnalyses(readStoredJson(storageKey))) this.entries.set(path, { analysis, member: null });
  }

  // A found entry counts as used: it moves to the newest end, which storage learns with
  // the next write.
  get = (path: string): PitchAnalysis | null => {
    const entry = this.entries.get(path);
    if (entry === undefined) return null;
    this.entries.delete(path);
    this.entries.set(path, entry);
    return entry.analysis;
  };

  has = (path: string): boolean => this.entries.has(path);

  size = (): number => this.entries.size;

  // Stores or replaces the entry as the newest. An analysis without a finite pitch is not
  // stored, so `get` only ever hands out one the page can play from.
  set = (path: string, analysis: PitchAnalysis): void => {
    if (!isPitchAnalysis(analysis)) return;
    this.entries.delete(path);
    this.entries.set(path, { analysis, member: oneByteTexts([memberJson(path, analysis)])[0] });
    this.writeSoon();
  };

  clear = (): void => {
    this.entries.clear();
    this.writeSoon();
  };

  // Whether entries have been given up for lack of room since the page loaded; `onGiveWay`
  // hears of the first time.
  hasGivenWay = (): boolean => this.gaveWay;

  onGiveWay = (listener: () => void): (() => void) => {
    this.gaveWayListeners.add(listener);
    return () => this.gaveWayListeners.delete(listener);
  };

  // Writes what is not yet written, at once: for a page that is hidden or closed.
  flush = (): void => {
    if (this.unwritten) this.writeNow();
  };

  // For another store whose write found storage full: gives up the oldest entries worth
  // `chars` and the spare room, and stores what is left. False, with the map as it was,
  // when there was nothing to give or no smaller map could be stored either.
  giveRoom = (chars: number): boolean => {
    const before = new Map(this.entries);
    while (this.dropOldest(chars + SPARE_ROOM_CHARS)) {
      const outcome = this.store();
      if (outcome === 'stored') {
        // What was not yet written went with it.
        this.unwritten = false;
        this.givenWay();
        return true;
      }
      if (outcome === 'failed') break;
    }
    this.entries = before;
    return false;
  };

  private writeSoon(): void {
    this.unwritten = true;
    if (this.resting === null) this.writeNow();
  }

  private writeNow(): void {
    this.unwritten = false;
    this.write();
    if (this.resting !== null) clearTimeout(this.resting);
    this.resting = setTimeout(() => {
      this.resting = null;
      if (this.unwritten) this.writeNow();
    }, writeIntervalFor(this.writtenChars));
  }

  private write(): void {
    let outcome = this.store();
    if (outcome !== 'full') return;
    const before = new Map(this.entries);
    while (outcome === 'full' && this.dropOldest(SPARE_ROOM_CHARS)) outcome = this.store();
    // Not even the empty map fits: nothing was gained by giving entries up, and the map
    // in memory stays authoritative for this page load.
    if (outcome !== 'stored') {
      this.entries = before;
      return;
    }
    // It fits now, but perhaps only just: the spare room keeps the queues' and settings'
    // next writes from failing.
    if (this.dropOldest(SPARE_ROOM_CHARS)) this.store();
    this.givenWay();
  }

  private givenWay(): void {
    if (this.gaveWay) return;
    this.gaveWay = true;
    for (const listener of [...this.gaveWayListeners]) listener();
  }

  // The text is made in one piece: with 20,000 entries each copy is 5 MB of the page's
  // memory, written every second while analyses arrive.
  private store(): WriteOutcome {
    const members = this.members();
    if (members.length === 0) return writeStoredOnce(this.storageKey, '{}');
    members[0] = `{${members[0]}`;
    members[members.length - 1] = `${members[members.length - 1]}}`;
    const text = members.join(',');
    this.writtenChars = text.length;
    return writeStoredOnce(this.storageKey, text);
  }

  // Every entry's member text in order of use; those not yet made (entries loaded from
  // storage) are made together.
  private members(): string[] {
    const missing: [string, Entry][] = [];
    for (const item of this.entries) if (item[1].member === null) missing.push(item);
    const made = oneByteTexts(missing.map(([path, entry]) => memberJson(path, entry.analysis)));
    missing.forEach(([, entry], i) => (entry.member = made[i]));
    return Array.from(this.entries.values(), (entry) => entry.member as string);
  }

  // Removes the oldest entries until at least `chars` characters of the stored form are
  // gone or the map is empty; whether anything was removed.
  private dropOldest(chars: number): boolean {
    this.members();
    let freed = 0;
    let dropped = false;
    for (const [path, entry] of this.entries) {
      if (freed >= chars) break;
      // With its comma.
      freed += (entry.member as string).length + 1;
      this.entries.delete(path);
      dropped = true;
    }
    return dropped;
  }
}

export const analysisCache = new AnalysisCache(storageKeys.analysisCache);
setRoomSource({ key: storageKeys.analysisCache, giveRoom: analysisCache.giveRoom });
flushWhenHidden(analysisCache.flush);
