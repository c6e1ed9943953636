// The concert-pitch choice: the stored mode and custom value, and the pitch the page
// plays and tunes to.

import type { TagestonInfo } from './records';

export type KammertonMode = 'tageston' | '432' | 'custom';
export const kammertonModes: readonly KammertonMode[] = ['tageston', '432', 'custom'];

const DEFAULT_CUSTOM_HZ = 432;

// A stored mode the page does not know would play at the custom value while the panel
// shows nothing selected; it reads as the default.
export function readMode(stored: string | null): KammertonMode {
  return kammertonModes.find((mode) => mode === stored) ?? 'tageston';
}

// A text that reads as no finite number, or as 0, gives the default.
export function readCustomHz(stored: string | null): number {
  return customHzOrDefault(stored === null ? NaN : Number.parseFloat(stored));
}

export function customHzOrDefault(hz: number): number {
  return Number.isFinite(hz) && hz !== 0 ? hz : DEFAULT_CUSTOM_HZ;
}

// The shortest decimal text that reads back as the number (440, 432.5).
export const customHzText = (hz: number): string => String(hz);

// Null until the tone of the day is known, whatever the mode.
export function effectiveHz(tageston: TagestonInfo | null, mode: KammertonMode, customHz: number): number | null {
  if (tageston === null) return null;
  if (mode === 'tageston') return tageston.hz;
  if (mode === '432') return 432;
  return customHz;
}
