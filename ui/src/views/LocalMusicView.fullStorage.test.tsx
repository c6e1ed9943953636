// The own-music view over a local storage that the analysis cache has filled to the
// last character: what the listener queues and has analysed must still survive a
// restart. A restart is a fresh load of the page's modules over the same storage.

import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalTrack, OnDemandTrack } from '../records';
import { storageKeys } from '../storage';
import { fillCacheToBrim, storedAnalysis } from '../testing/fullCache';
import { useQuotaStorage, type QuotaStorage } from '../testing/quotaStorage';
import { flush, nextFrame } from '../testing/flush';
import { localFile } from './testing/localFile';

vi.mock('../commands', async () => (await import('./testing/fakeBackend')).fakeCommands);
vi.mock('../shell/dialog', () => ({ open: vi.fn() }));

const file = localFile;

// The page's stores and the view as a fresh start loads them from storage. The modules
// are imported one after another: while several imports are in flight together, the test
// runner may give the view's later import of the mocked dialog the real module.
async function startPage() {
  vi.resetModules();
  const { LocalMusicView } = await import('./LocalMusicView');
  const { localQueue, onDemandQueue } = await import('../stores/queueStore');
  const { analysisCache } = await import('../stores/analysisCache');
  const { readStored, writeStored } = await import('../storage');
  const { backend } = await import('./testing/fakeBackend');
  const { open } = await import('../shell/dialog');
  return { LocalMusicView, localQueue, onDemandQueue, analysisCache, readStored, writeStored, backend, open: vi.mocked(open) };
}

let storage: QuotaStorage;

beforeEach(() => {
  storage = useQuotaStorage();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a local storage filled by the analysis cache', () => {
  it('keeps a queued file and a new analysis across a restart, and the newest cached ones', async () => {
    // "a" was analysed last, before storage filled up; "b" is new.
    const cached = fillCacheToBrim(storage, storageKeys.analysisCache, ['/music/a.flac']);
    const page = await startPage();
    page.backend.reply('scan_local_directory', () => [file('a'), file('b')]);
    page.backend.reply('analyze_local_track', () => ({ ...storedAnalysis(431.5) }));
    page.open.mockResolvedValue('/music');
    render(<page.LocalMusicView effectiveHz={432} />);
    await flush();
    fireEvent.click(screen.getByTestId('folder-button'));
    await flush();
    const [rowA, rowB] = screen.getAllByTestId('file-row');
    expect(screen.queryByTestId('analyses-not-kept')).toBeNull();

    fireEvent.click(rowA.querySelector('[data-testid="add-to-queue"]')!);
    fireEvent.click(rowB.querySelector('[data-testid="analyze"]')!);
    await flush();
    expect(screen.getByTestId('queue-toggle').textContent).toContain('1');
    // Said where the counter stands, as long as the page is loaded.
    const note = screen.getByTestId('analyses-not-kept');
    expect(note.textContent).toBe('Speicher voll: ältere Analysen werden nicht behalten');
    // In the counter's block, on a line of its own below the status.
    expect(note.parentElement).toBe(screen.getByTestId('counter').parentElement);
    expect(note.previousElementSibling).toBe(screen.getByTestId('status'));
    await nextFrame();
    page.backend.reset();

    const restarted = await startPage();
    expect(restarted.localQueue.getState().tracks.map((track) => track.path)).toEqual(['/music/a.flac']);
    expect(restarted.analysisCache.get('/music/b.flac')).toEqual(storedAnalysis(431.5));
    expect(restarted.analysisCache.get('/music/a.flac')).not.toBeNull();
    const kept = cached.filter((path) => restarted.analysisCache.has(path));
    expect(kept.length).toBeGreaterThan(cached.length / 2);
    expect(kept).toEqual(cached.slice(cached.length - kept.length));
  });

  it('keeps a setting and a catalogue track across a restart', async () => {
    fillCacheToBrim(storage, storageKeys.analysisCache);
    const page = await startPage();
    page.onDemandQueue.addToQueue({ track_id: 't1', title: 'Eins' } as OnDemandTrack);
    expect(page.writeStored(storageKeys.kammertonCustom, '431.0')).toBe(true);
    await nextFrame();

    const restarted = await startPage();
    expect(restarted.readStored(storageKeys.kammertonCustom)).toBe('431.0');
    expect(restarted.onDemandQueue.getState().tracks).toEqual([{ track_id: 't1', title: 'Eins' }]);
  });
});
