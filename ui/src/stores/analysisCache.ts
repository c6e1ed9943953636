// Concert-pitch analyses of own music files by path, kept across restarts. Each change
// writes the whole map to local storage at once; there is no bound and no eviction.

import { isPitchAnalysis, isPlainObject, type PitchAnalysis } from '../records';
import { readStoredJson, storageKeys, writeStoredJson } from '../storage';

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

export class AnalysisCache {
  private entries: Map<string, PitchAnalysis>;

  constructor(private readonly storageKey: string) {
    this.entries = loadAnalyses(readStoredJson(storageKey));
  }

  get = (path: string): PitchAnalysis | null => this.entries.get(path) ?? null;

  has = (path: string): boolean => this.entries.has(path);

  size = (): number => this.entries.size;

  // Stores or replaces the entry. An analysis without a finite pitch is not stored, so
  // `get` only ever hands out one the page can play from.
  set = (path: string, analysis: PitchAnalysis): void => {
    if (!isPitchAnalysis(analysis)) return;
    this.entries.set(path, analysis);
    this.write();
  };

  clear = (): void => {
    this.entries.clear();
    this.write();
  };

  private write(): void {
    writeStoredJson(this.storageKey, Object.fromEntries(this.entries));
  }
}

export const analysisCache = new AnalysisCache(storageKeys.analysisCache);
