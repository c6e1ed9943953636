// Concert-pitch analyses of own music files by path, kept across restarts. Each change
// writes the whole map to local storage at once.
//
// The cache shares the storage quota with the queues and the settings and is the one
// store that gives way: when a write finds storage full, it gives up its least recently
// used entries (those longest neither stored nor looked up) until it fits, and a spare
// room more, so the other stores' next writes fit too; it also gives up entries when
// another store's write finds storage full. The map keeps its entries in order of use,
// oldest first, and the stored object keeps its members in the same order (a path
// begins with "/", so none is an array index, which a JSON object would put first).

import { isPitchAnalysis, isPlainObject, type PitchAnalysis } from '../records';
import { readStoredJson, setRoomSource, storageKeys, writeStoredOnce, type WriteOutcome } from '../storage';

// What the cache leaves free once it has had to give up entries: room for the next
// writes of the queues (a stored file takes about 250 characters) and the settings.
export const SPARE_ROOM_CHARS = 256 * 1024;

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

// The characters one member takes in the stored object, with its colon and comma.
const storedLength = (path: string, analysis: PitchAnalysis) =>
  JSON.stringify(path).length + JSON.stringify(analysis).length + 2;

export class AnalysisCache {
  private entries: Map<string, PitchAnalysis>;

  constructor(private readonly storageKey: string) {
    this.entries = loadAnalyses(readStoredJson(storageKey));
  }

  // A found entry counts as used: it moves to the newest end, which storage learns with
  // the next write.
  get = (path: string): PitchAnalysis | null => {
    const analysis = this.entries.get(path);
    if (analysis === undefined) return null;
    this.entries.delete(path);
    this.entries.set(path, analysis);
    return analysis;
  };

  has = (path: string): boolean => this.entries.has(path);

  size = (): number => this.entries.size;

  // Stores or replaces the entry as the newest. An analysis without a finite pitch is not
  // stored, so `get` only ever hands out one the page can play from.
  set = (path: string, analysis: PitchAnalysis): void => {
    if (!isPitchAnalysis(analysis)) return;
    this.entries.delete(path);
    this.entries.set(path, analysis);
    this.write();
  };

  clear = (): void => {
    this.entries.clear();
    this.write();
  };

  // For another store whose write found storage full: gives up the oldest entries worth
  // `chars` and the spare room, and stores what is left. False, with the map as it was,
  // when there was nothing to give or no smaller map could be stored either.
  giveRoom = (chars: number): boolean => {
    const before = new Map(this.entries);
    // A smaller map can still need more room than the stored one: WebKit counts two
    // bytes a character for a text it holds in 16 bits.
    while (this.dropOldest(chars + SPARE_ROOM_CHARS)) {
      const outcome = this.store();
      if (outcome === 'stored') return true;
      if (outcome === 'failed') break;
    }
    this.entries = before;
    return false;
  };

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
  }

  private store(): WriteOutcome {
    return writeStoredOnce(this.storageKey, JSON.stringify(Object.fromEntries(this.entries)));
  }

  // Removes the oldest entries until at least `chars` characters of the stored form are
  // gone or the map is empty; whether anything was removed.
  private dropOldest(chars: number): boolean {
    let freed = 0;
    let dropped = false;
    for (const [path, analysis] of this.entries) {
      if (freed >= chars) break;
      freed += storedLength(path, analysis);
      this.entries.delete(path);
      dropped = true;
    }
    return dropped;
  }
}

export const analysisCache = new AnalysisCache(storageKeys.analysisCache);
setRoomSource({ key: storageKeys.analysisCache, giveRoom: analysisCache.giveRoom });
