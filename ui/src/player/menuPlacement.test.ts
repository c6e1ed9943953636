import { describe, expect, it } from 'vitest';
import { menuPlacement } from './menuPlacement';

describe('menuPlacement', () => {
  // A 480 × 720 window: the box must stay 190 px from the right and 140 px from the bottom.
  it.each([
    ['inside the window', 100, 200, { x: 100, y: 200 }],
    ['at the right edge boundary', 290, 580, { x: 290, y: 580 }],
    ['near the right edge', 400, 200, { x: 290, y: 200 }],
    ['near the bottom edge', 100, 700, { x: 100, y: 580 }],
    ['near the lower right corner', 470, 710, { x: 290, y: 580 }],
  ])('%s', (_name, x, y, expected) => {
    expect(menuPlacement(x, y, 480, 720)).toEqual(expected);
  });
});
