// What the library views' tests share: positions in a three-minute track, and what
// happens around every case.

import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { localPlayback, onDemandPlayback } from '../../player/playbackTracker';
import type { PlaybackPosition } from '../../records';
import { backend } from './fakeBackend';
import { flush } from '../../testing/flush';

export const DURATION_MS = 180_000;
export const at = (position_ms: number): PlaybackPosition => ({ position_ms, duration_ms: DURATION_MS, playing: true });
export const ended: PlaybackPosition = { position_ms: DURATION_MS, duration_ms: DURATION_MS, playing: false };

// Before each case: fake timers, the view's own stores emptied, no failed play standing
// from an earlier case, nothing kept in localStorage, and a fresh stand-in program whose
// answers `standIn` scripts. After it: the view unmounted, every call still open
// answered (so no await outlives the case), real timers and every spy restored.
export function aroundEachCase({ clearStores, standIn }: { clearStores: () => void; standIn: () => void }): void {
  beforeEach(async () => {
    vi.useFakeTimers();
    clearStores();
    // A stop that went through ends a failure's standing.
    await Promise.all([onDemandPlayback.stop(async () => null), localPlayback.stop(async () => null)]);
    localStorage.clear();
    backend.reset();
    standIn();
  });

  afterEach(async () => {
    cleanup();
    backend.reset();
    await flush();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
