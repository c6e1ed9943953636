import { describe, expect, it } from 'vitest';
import { formatGermanDate, utcDateText } from './format';

describe('formatGermanDate', () => {
  it.each([
    ['2026-03-14', '14.03.2026'],
    ['2026-12-31', '31.12.2026'],
    ['', ''],
  ])('%j → %j', (date, want) => {
    expect(formatGermanDate(date)).toBe(want);
  });
});

describe('utcDateText', () => {
  it.each([
    [Date.UTC(2026, 0, 5, 23, 59, 59), '2026-01-05'],
    [Date.UTC(2026, 11, 31, 0, 0, 0), '2026-12-31'],
    [Date.UTC(987, 6, 9, 12), '0987-07-09'],
  ])('%d → %s', (ms, want) => {
    expect(utcDateText(new Date(ms))).toBe(want);
  });
});
