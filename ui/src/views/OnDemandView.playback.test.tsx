import { render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { takePlaybackFailure } from '../player/playbackFailures';
import type { PlaybackPosition } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { OnDemandView } from './OnDemandView';
import { onDemandLibraryCache } from './onDemandLibrary';
import { backend } from './testing/fakeBackend';
import { catalogueTrack } from './testing/catalogueTrack';
import { elapse, flush } from '../testing/flush';
import { aroundEachCase, at, ended } from './testing/libraryViewCase';

vi.mock('../commands', async () => (await import('./testing/fakeBackend')).fakeCommands);

// How the catalogue's player bar follows a playback that ends other than by its own end
// or stop: its sound device lost, another source started, a queued track the station no
// longer has at the queued address.

const track = (id: string, url = `https://radio.test:1111/media/${id}.flac`) => catalogueTrack(id, { download_url: url });
const [a, b] = [track('a'), track('b')];
const LOST = 'Device error: Padding: ALSA returned an error: Input/output error (0x88890004)';

let slot: PlaybackPosition | null;

aroundEachCase({
  clearStores: () => {
    onDemandQueue.clear();
    onDemandLibraryCache.tracks = null;
  },
  standIn: () => {
    slot = null;
    backend.reply('get_ondemand_position', () => slot);
    backend.reply('play_ondemand_track', () => ((slot = at(0)), null));
    backend.reply('stop_ondemand', () => ((slot = null), null));
    backend.reply('fetch_ondemand_library', [a, b]);
  },
});

const played = () => backend.argsOf('play_ondemand_track').map((args) => args.url);
const timeText = () => screen.queryByTestId('player-time')?.textContent ?? null;
const failureText = () => screen.queryByTestId('player-failure')?.textContent ?? null;

async function playingA() {
  onDemandQueue.addToQueue(a);
  onDemandQueue.addToQueue(b);
  onDemandQueue.playNow(a);
  const view = render(<OnDemandView effectiveHz={432} />);
  await flush();
  screen.getAllByTestId('library-row')[0].click();
  await flush();
  slot = at(33_000);
  await elapse(500);
  expect(timeText()).toBe('0:33 / 3:00');
  return view;
}

describe('a playback ended from outside', () => {
  it('a lost sound device: its text in place of the time, and the queue stays on the track', async () => {
    await playingA();
    takePlaybackFailure({ source: 'ondemand', text: LOST });
    slot = { ...ended, position_ms: 34_000 };
    await elapse(1000);
    expect(failureText()).toBe(LOST);
    expect(timeText()).toBeNull();
    expect(played()).toHaveLength(1);
    expect(onDemandQueue.getCurrent()?.track_id).toBe('a');
  });

  it("another library's failure, or one during a play of its own, is not this bar's", async () => {
    await playingA();
    takePlaybackFailure({ source: 'local', text: LOST });
    takePlaybackFailure({ source: 'ondemand' });
    await elapse(500);
    expect(failureText()).toBeNull();
    backend.hold('play_ondemand_track');
    screen.getAllByTestId('library-row')[1].click();
    await flush();
    takePlaybackFailure({ source: 'ondemand', text: LOST });
    backend.only('play_ondemand_track').resolve(null);
    slot = at(0);
    await elapse(500);
    expect(failureText()).toBeNull();
    expect(timeText()).toBe('0:00 / 3:00');
  });

  it('another source stopped the track: the bar shows no time and nothing advances', async () => {
    await playingA();
    slot = null;
    await elapse(1000);
    expect(timeText()).toBeNull();
    expect(failureText()).toBeNull();
    expect(played()).toHaveLength(1);
    expect(screen.getByTestId('player-title').textContent).toBe('Title a');
  });
});

describe('a queued track', () => {
  it('plays from the address the catalogue loaded now gives it', async () => {
    const moved = track('a', 'https://radio.test:2222/media/a.flac');
    backend.reply('fetch_ondemand_library', [moved, b]);
    onDemandQueue.addToQueue(a);
    const view = render(<OnDemandView effectiveHz={432} />);
    await flush();
    screen.getByTestId('queue-toggle').click();
    await flush();
    screen.getByText('Title a').click();
    await flush();
    expect(played()).toEqual(['https://radio.test:2222/media/a.flac']);
    view.unmount();
  });

  it('that the radio server does not have says so in German', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.reply('fetch_ondemand_library', [b]);
    backend.fail('play_ondemand_track', 'Track address refused: not on the radio server');
    onDemandQueue.addToQueue(a);
    render(<OnDemandView effectiveHz={432} />);
    await flush();
    screen.getByTestId('queue-toggle').click();
    await flush();
    screen.getByText('Title a').click();
    await elapse(500);
    expect(played()).toEqual([a.download_url]);
    expect(failureText()).toBe('Dieser Titel liegt nicht auf dem Radioserver und kann nicht gespielt werden');
  });
});
