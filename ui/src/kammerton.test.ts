import { describe, expect, it } from 'vitest';
import { customHzText, effectiveHz, readCustomHz, readMode } from './kammerton';

describe('reading the stored choice', () => {
  it.each([
    [null, 'tageston'],
    ['', 'tageston'],
    ['foo', 'tageston'],
    ['Tageston', 'tageston'],
    ['tageston', 'tageston'],
    ['432', '432'],
    ['custom', 'custom'],
  ])('mode %j reads as %s', (stored, want) => {
    expect(readMode(stored)).toBe(want);
  });

  it.each([
    [null, 432],
    ['', 432],
    ['0', 432],
    ['abc', 432],
    ['Infinity', 432],
    ['NaN', 432],
    ['440', 440],
    ['432.5', 432.5],
    ['415.3 Hz', 415.3],
  ])('custom value %j reads as %d', (stored, want) => {
    expect(readCustomHz(stored)).toBe(want);
  });

  it.each([
    [440, '440'],
    [432.5, '432.5'],
    [0.1 + 0.2 + 430, '430.3'],
  ])('writes %d as %s, which reads back the same', (hz, text) => {
    expect(customHzText(hz)).toBe(text);
    expect(readCustomHz(customHzText(hz))).toBe(hz);
  });
});

describe('effectiveHz', () => {
  const tageston = { hz: 431.7, cents_from_base: 28.9, date: '2026-03-14' };
  it.each([
    ['no tone of the day yet', null, 'tageston', 440, null],
    ['no tone of the day yet, mode 432', null, '432', 440, null],
    ['tone of the day', tageston, 'tageston', 440, 431.7],
    ['432', tageston, '432', 440, 432],
    ['custom', tageston, 'custom', 440.5, 440.5],
  ] as const)('%s', (_name, info, mode, custom, want) => {
    expect(effectiveHz(info, mode, custom)).toBe(want);
  });
});
