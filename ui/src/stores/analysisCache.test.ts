import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnalysisCache, loadAnalyses, SPARE_ROOM_CHARS } from './analysisCache';
import type { PitchAnalysis } from '../records';
import { fillCacheToBrim } from '../testing/fullCache';
import { useQuotaStorage } from '../testing/quotaStorage';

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
  it('stores, replaces and clears entries, writing the whole map each time', () => {
    const cache = new AnalysisCache(KEY);
    expect(cache.get('/m/a.flac')).toBeNull();
    cache.set('/m/a.flac', analysis(430));
    cache.set('/m/b.flac', analysis(440));
    cache.set('/m/a.flac', analysis(432));
    expect(cache.get('/m/a.flac')).toEqual(analysis(432));
    expect(cache.size()).toBe(2);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ '/m/a.flac': analysis(432), '/m/b.flac': analysis(440) });
    expect(new AnalysisCache(KEY).get('/m/b.flac')).toEqual(analysis(440));

    cache.clear();
    expect([cache.size(), cache.has('/m/a.flac')]).toEqual([0, false]);
    expect(localStorage.getItem(KEY)).toBe('{}');
  });

  it('keeps paths that look like object members as plain entries', () => {
    const cache = new AnalysisCache(KEY);
    cache.set('__proto__', analysis(430));
    cache.set('constructor', analysis(431));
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
    expect(storage.quotaChars - storage.used()).toBeGreaterThanOrEqual(SPARE_ROOM_CHARS);
    // It does not give up more than it must: the spare room and about as much again.
    expect(storage.quotaChars - storage.used()).toBeLessThan(3 * SPARE_ROOM_CHARS);
    expect(cache.size()).toBe(stored.size());
  });

  it('gives room to another store and tells when it has none left', () => {
    const storage = useQuotaStorage();
    const old = fillCacheToBrim(storage, KEY);
    const cache = new AnalysisCache(KEY);
    expect(cache.giveRoom(1000)).toBe(true);
    expect(storage.quotaChars - storage.used()).toBeGreaterThanOrEqual(SPARE_ROOM_CHARS + 1000);
    expect(new AnalysisCache(KEY).has(old[old.length - 1])).toBe(true);

    cache.clear();
    expect(cache.giveRoom(1000)).toBe(false);
  });
});
