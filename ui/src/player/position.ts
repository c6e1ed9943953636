// The answer of a position poll, and the seek target the page sends.

import { isPlainObject, type PlaybackPosition } from '../records';

// Above this position "⏮" starts the current track again instead of going back.
export const RESTART_THRESHOLD_MS = 3000;

const isWhole = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

// Only a full record is taken: a missing `playing` must not read as an ended track.
export function isPlaybackPosition(value: unknown): value is PlaybackPosition {
  return isPlainObject(value) && isWhole(value.position_ms) && isWhole(value.duration_ms) && typeof value.playing === 'boolean';
}

// A whole number of milliseconds within 1…duration: the program takes 0 as "no seek"
// and refuses fractions, so the very start of the line is sent as 1.
export function seekTarget(ms: number, durationMs: number): number {
  const whole = Number.isFinite(ms) ? Math.floor(ms) : 0;
  return Math.max(1, Math.min(whole, Math.floor(durationMs)));
}
