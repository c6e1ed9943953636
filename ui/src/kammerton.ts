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

// What the listener types into the custom field as a number: digits with at most one
// decimal separator, the German comma or a full stop ("440,5", "440.5", "440,"), a
// minus before them passed on as typed; NaN for anything else, blanks around it aside.
export function parseTypedHz(text: string): number {
  const typed = text.trim();
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(typed)) return NaN;
  return Number(typed.replace(',', '.'));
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
