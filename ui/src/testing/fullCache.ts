// A stored analysis cache filled until no further entry fits into the storage quota.

import type { PitchAnalysis } from '../records';
import type { QuotaStorage } from './quotaStorage';

// An analysis as the program answers it, about 130 characters stored.
export const storedAnalysis = (kammerton_hz: number): PitchAnalysis => ({
  kammerton_hz,
  offset_cents: -7.9,
  confidence: 0.874,
  n_pitches: 40,
  nearest_tuning: 'Verdi-Stimmung (432 Hz)',
});

// Writes the cache's stored form under `key`, oldest entry first, with as many entries
// as fill what the storage has left to the last character; the paths in their stored
// order. The last entries' paths are `newest`, in that order.
export function fillCacheToBrim(storage: QuotaStorage, key: string, newest: string[] = []): string[] {
  const room = storage.quotaBytes - storage.used() - key.length;
  const member = (path: string) => `${JSON.stringify(path)}:${JSON.stringify(storedAnalysis(432))}`;
  const pathAt = (i: number) => `/music/collection/disc ${String(i).padStart(6, '0')}.flac`;
  const each = member(pathAt(0)).length + 1;
  const named = newest.reduce((sum, path) => sum + member(path).length + 1, 0);
  // Braces, less the comma the last member does without.
  const count = Math.floor((room - 1 - named) / each) - 1;
  // One entry, older than the named ones, takes what is left.
  const filler = '/music/collection/filler ';
  const left = room - 1 - named - count * each - (member(filler).length + 1);
  const paths = [...Array.from({ length: count }, (_, i) => pathAt(i)), filler + 'x'.repeat(left), ...newest];
  storage.setItem(key, `{${paths.map(member).join(',')}}`);
  if (storage.used() !== storage.quotaBytes) throw new Error('the cache does not fill the storage');
  return paths;
}
