// The records the back end answers, as the page receives them (answer keys are
// snake_case), and the checks that decide whether a value read back from storage or
// received from the program can be used as one.

export type TagestonInfo = { hz: number; cents_from_base: number; date: string };

export type PitchAnalysis = {
  kammerton_hz: number;
  offset_cents: number;
  confidence: number;
  n_pitches: number;
  nearest_tuning: string;
};

export type SongData = { artist: string; title: string };

export type OnDemandTrack = {
  track_id: string;
  download_url: string;
  art: string;
  artist: string;
  title: string;
  album: string;
  genre: string;
  label: string | null;
  year: string | null;
  source: string | null;
};

export type LocalTrack = {
  path: string;
  filename: string;
  extension: string;
  is_lossless: boolean;
  is_lossy_warning: boolean;
  kammerton: PitchAnalysis | null;
};

export type PlaybackPosition = { position_ms: number; duration_ms: number; playing: boolean };

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// An analysis is usable only with a finite pitch: the page formats and plays from
// `kammerton_hz`, and the program writes a pitch it could not estimate as null.
export function isPitchAnalysis(value: unknown): value is PitchAnalysis {
  return isPlainObject(value) && isFiniteNumber(value.kammerton_hz);
}

// A file's analysis, when its record carries a usable one.
export const analysisOf = (file: LocalTrack): PitchAnalysis | null => (isPitchAnalysis(file.kammerton) ? file.kammerton : null);

export function isSongData(value: unknown): value is SongData {
  return isPlainObject(value) && typeof value.artist === 'string' && typeof value.title === 'string';
}
