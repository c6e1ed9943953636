import { describe, expect, it } from 'vitest';
import { isPlaybackPosition, seekTarget } from './position';

describe('seekTarget', () => {
  // The program reads 0 as "no seek" and refuses fractions.
  it.each([
    ['the left edge', 0, 180_000, 1],
    ['a fraction', 135_000.75, 180_000, 135_000],
    ['past the end', 190_000, 180_000, 180_000],
    ['left of the line', -40, 180_000, 1],
    ['no number', Number.NaN, 180_000, 1],
  ])('%s', (_name, ms, duration, expected) => {
    expect(seekTarget(ms, duration)).toBe(expected);
  });
});

describe('isPlaybackPosition', () => {
  it.each([
    ['a full record', { position_ms: 0, duration_ms: 1000, playing: false }, true],
    ['no playing flag', { position_ms: 0, duration_ms: 1000 }, false],
    ['a text position', { position_ms: '0', duration_ms: 1000, playing: true }, false],
    ['null', null, false],
  ])('%s', (_name, value, expected) => {
    expect(isPlaybackPosition(value)).toBe(expected);
  });
});
