import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnalysisCache, loadAnalyses, MAX_WRITE_INTERVAL_MS, SPARE_ROOM_CHARS, WRITE_INTERVAL_MS } from './analysisCache';
import { oneByteJson } from '../oneByteJson';
import type { PitchAnalysis } from '../records';
import { fillCacheToBrim } from '../testing/fullCache';
import { QUOTA_BYTES, storedBytes, useQuotaStorage } from '../testing/quotaStorage';

const KEY = 'test-cache';
const analysis = (hz: number): PitchAnalysis => ({
  kammerton_hz: hz,
  offset_cents: 0,
  confidence: 0.8,
  n_pitches: 12,
  nearest_tuning: 'Verdi-Stimmung (432 Hz)',
});

beforeEach(() => localStorage.clear());

describe('AnalysisCache', () => {
  it('stores, replaces and clears entries, writing the whole map', () => {
    const cache = new AnalysisCache(KEY);
    expect(cache.get('/m/a.flac')).toBeNull();
    cache.set('/m/a.flac', analysis(430));
    cache.set('/m/b.flac', analysis(440));
    cache.set('/m/a.flac', analysis(432));
    cache.flush();
    expect(cache.get('/m/a.flac')).toEqual(analysis(432));
    expect(cache.size()).toBe(2);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ '/m/b.flac': analysis(440), '/m/a.flac': analysis(432) });
    expect(new AnalysisCache(KEY).get('/m/b.flac')).toEqual(analysis(440));

    cache.clear();
    cache.flush();
    expect([cache.size(), cache.has('/m/a.flac')]).toEqual([0, false]);
    expect(localStorage.getItem(KEY)).toBe('{}');
  });

  it('keeps paths that look like object members as plain entries', () => {
    const cache = new AnalysisCache(KEY);
    cache.set('__proto__', analysis(430));
    cache.set('constructor', analysis(431));
    cache.flush();
    const reloaded = new AnalysisCache(KEY);
    expect([reloaded.get('__proto__'), reloaded.get('constructor'), reloaded.get('toString')]).toEqual([
      analysis(430),
      analysis(431),
      null,
    ]);
  });

  it('refuses an analysis without a finite pitch', () => {
    const cache = new AnalysisCache(KEY);
    cache.set('/m/a.flac', analysis(430));
    cache.set('/m/a.flac', { ...analysis(0), kammerton_hz: null as unknown as number });
    expect(cache.get('/m/a.flac')).toEqual(analysis(430));
  });

  it('goes on in memory when storage fails', () => {
    const spies = [
      vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      }),
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('full', 'QuotaExceededError');
      }),
    ];
    const cache = new AnalysisCache(KEY);
    cache.set('/m/a.flac', analysis(430));
    expect(cache.get('/m/a.flac')).toEqual(analysis(430));
    spies.forEach((s) => s.mockRestore());
  });
});

describe('writing at most once a second', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const writes = () => vi.spyOn(Storage.prototype, 'setItem');
  const stored = () => Object.keys(JSON.parse(localStorage.getItem(KEY) ?? '{}'));

  it('writes a change at once, the changes of the next second together when it is over', async () => {
    const setItem = writes();
    const cache = new AnalysisCache(KEY);
    cache.set('/m/a.flac', analysis(430));
    expect(stored()).toEqual(['/m/a.flac']);
    cache.set('/m/b.flac', analysis(431));
    await vi.advanceTimersByTimeAsync(WRITE_INTERVAL_MS / 2);
    cache.set('/m/c.flac', analysis(432));
    expect(stored()).toEqual(['/m/a.flac']);
    await vi.advanceTimersByTimeAsync(WRITE_INTERVAL_MS / 2);
    expect(stored()).toEqual(['/m/a.flac', '/m/b.flac', '/m/c.flac']);
    expect(setItem).toHaveBeenCalledTimes(2);
    // Nothing changed since: no write, and the next change is written at once again.
    await vi.advanceTimersByTimeAsync(5 * WRITE_INTERVAL_MS);
    expect(setItem).toHaveBeenCalledTimes(2);
    cache.set('/m/d.flac', analysis(433));
    expect(stored()).toContain('/m/d.flac');
    setItem.mockRestore();
  });

  it('waits a second a million characters of its text between writes, at most five', async () => {
    // Room for texts beyond the page's own storage.
    useQuotaStorage(20 * 1024 * 1024);
    const cache = new AnalysisCache(KEY);
    // An entry of three million characters.
    cache.set(`/m/${'x'.repeat(3_000_000)}.flac`, analysis(430));
    cache.set('/m/b.flac', analysis(431));
    await vi.advanceTimersByTimeAsync(2990);
    expect(stored()).not.toContain('/m/b.flac');
    await vi.advanceTimersByTimeAsync(20);
    expect(stored()).toContain('/m/b.flac');

    // Written three seconds after the last write, nine million characters: five seconds.
    cache.set(`/m/${'y'.repeat(6_000_000)}.flac`, analysis(432));
    await vi.advanceTimersByTimeAsync(2990);
    expect(stored()).toHaveLength(3);
    cache.set('/m/c.flac', analysis(433));
    await vi.advanceTimersByTimeAsync(MAX_WRITE_INTERVAL_MS - 10);
    expect(stored()).not.toContain('/m/c.flac');
    await vi.advanceTimersByTimeAsync(10);
    expect(stored()).toContain('/m/c.flac');
  });

  it.each([
    ['the page is hidden', () => {
      vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
      document.dispatchEvent(new Event('visibilitychange'));
    }],
    ['the page is closed', () => window.dispatchEvent(new Event('pagehide'))],
  ])('writes what is not yet written at once when %s', async (_name, leave) => {
    vi.resetModules();
    const { analysisCache } = await import('./analysisCache');
    analysisCache.set('/m/a.flac', analysis(430));
    analysisCache.set('/m/b.flac', analysis(431));
    const setItem = writes();
    leave();
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem('orvanta-lumirel-analysis-cache')!)['/m/b.flac']).toEqual(analysis(431));
    leave();
    expect(setItem).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });
});

describe('loading a stored cache', () => {
  it.each([
    ['nothing stored', undefined, {}],
    ['an array', [analysis(430)], {}],
    ['a text', 'x', {}],
    ['null', null, {}],
    ['sound entries', { '/a': analysis(430), '/b': analysis(440) }, { '/a': analysis(430), '/b': analysis(440) }],
    [
      'entries without a finite pitch count as none',
      { '/a': analysis(430), '/b': { ...analysis(1), kammerton_hz: null }, '/c': { kammerton_hz: '431' }, '/d': 7, '/e': null },
      { '/a': analysis(430) },
    ],
  ])('%s', (_name, stored, want) => {
    expect(Object.fromEntries(loadAnalyses(stored))).toEqual(want);
  });

  it('reads text that is no JSON as the empty map', () => {
    localStorage.setItem(KEY, '{"/a": {');
    expect(new AnalysisCache(KEY).size()).toBe(0);
  });
});

describe('a full storage', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('keeps every entry when names beyond Latin-1 fill the storage in one-byte form', () => {
    const storage = useQuotaStorage();
    // 20,000 entries whose paths mix Latin-1, Cyrillic, Japanese and emoji: written as
    // they come (two bytes a character) they would need more than the whole quota.
    const names = ['Größe à la carte', 'Чайковский', '交響曲第九番', '🎻 Ständchen'];
    const paths = Array.from({ length: 20000 }, (_, i) => `/m/${names[i % names.length]} ${i}.flac`);
    const old = Object.fromEntries(paths.map((path) => [path, analysis(432)]));
    expect(storedBytes(JSON.stringify(old))).toBeGreaterThan(QUOTA_BYTES);
    storage.setItem(KEY, oneByteJson(old)!);

    const cache = new AnalysisCache(KEY);
    cache.set('/m/Chaconne.flac', { ...analysis(435), nearest_tuning: 'Französisch historisch (435 Hz)' });

    const reloaded = new AnalysisCache(KEY);
    expect(reloaded.size()).toBe(20001);
    expect(paths.every((path) => reloaded.has(path))).toBe(true);
    expect(reloaded.get('/m/Chaconne.flac')?.nearest_tuning).toBe('Französisch historisch (435 Hz)');
    expect(reloaded.get(paths[1])).toEqual(analysis(432));
  });

  it('gives up the least recently used entries until the new one fits, and a spare room more', () => {
    const storage = useQuotaStorage();
    const old = fillCacheToBrim(storage, KEY);
    const cache = new AnalysisCache(KEY);
    expect(cache.size()).toBe(old.length);
    // Looked up, the oldest entry counts as used.
    expect(cache.get(old[0])).not.toBeNull();

    cache.set('/m/new.flac', analysis(431));

    const stored = new AnalysisCache(KEY);
    expect(stored.get('/m/new.flac')).toEqual(analysis(431));
    const kept = old.filter((path) => stored.has(path));
    // What went are the oldest, in order; the newest stay.
    expect(kept.length).toBeLessThan(old.length - 1);
    expect(kept).toEqual([old[0], ...old.slice(old.length - kept.length + 1)]);
    expect(storage.quotaBytes - storage.used()).toBeGreaterThanOrEqual(SPARE_ROOM_CHARS);
    // It does not give up more than it must: the spare room and about as much again.
    expect(storage.quotaBytes - storage.used()).toBeLessThan(3 * SPARE_ROOM_CHARS);
    expect(cache.size()).toBe(stored.size());
  });

  it('says once that it has given up entries, and not while it had none to give up', () => {
    const storage = useQuotaStorage();
    const old = fillCacheToBrim(storage, KEY);
    const told = vi.fn();
    const cache = new AnalysisCache(KEY);
    cache.onGiveWay(told);
    expect(cache.giveRoom(0)).toBe(true);
    expect([cache.hasGivenWay(), told.mock.calls.length]).toEqual([true, 1]);
    cache.set('/m/new.flac', analysis(431));
    cache.flush();
    expect(told).toHaveBeenCalledTimes(1);

    // A write that fits gives nothing up; one that cannot be stored at all keeps the map.
    localStorage.clear();
    const roomy = new AnalysisCache(KEY);
    roomy.onGiveWay(told);
    roomy.set('/m/a.flac', analysis(430));
    const refused = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    roomy.flush();
    roomy.set('/m/b.flac', analysis(431));
    roomy.flush();
    refused.mockRestore();
    expect([roomy.hasGivenWay(), roomy.size(), told.mock.calls.length]).toEqual([false, 2, 1]);
    expect(old.length).toBeGreaterThan(0);
  });

  it('gives room to another store and tells when it has none left', () => {
    const storage = useQuotaStorage();
    const old = fillCacheToBrim(storage, KEY);
    const cache = new AnalysisCache(KEY);
    expect(cache.giveRoom(1000)).toBe(true);
    expect(storage.quotaBytes - storage.used()).toBeGreaterThanOrEqual(SPARE_ROOM_CHARS + 1000);
    expect(new AnalysisCache(KEY).has(old[old.length - 1])).toBe(true);

    cache.clear();
    expect(cache.giveRoom(1000)).toBe(false);
  });
});
