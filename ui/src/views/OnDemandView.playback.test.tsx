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
const [a, b, c] = [track('a'), track('b'), track('c')];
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
    backend.reply('fetch_ondemand_library', [a, b, c]);
  },
});

const played = () => backend.argsOf('play_ondemand_track').map((args) => args.url);
const barTitle = () => screen.queryByTestId('player-title')?.textContent ?? null;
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

// The bar names the track that sounds, whatever the queue does meanwhile; a track that
// sounds keeps its bar and its stop.
describe('the playing entry removed, or the queue cleared', () => {
  async function playingAOfThree() {
    onDemandQueue.addToQueue(a);
    onDemandQueue.addToQueue(b);
    onDemandQueue.addToQueue(c);
    onDemandQueue.playNow(a);
    render(<OnDemandView effectiveHz={432} />);
    await flush();
    screen.getByTestId('queue-toggle').click();
    await flush();
    screen.getAllByTestId('queue-row')[0].click();
    await flush();
    slot = at(33_000);
    await elapse(500);
    expect([barTitle(), timeText()]).toEqual(['Title a', '0:33 / 3:00']);
  }
  const remove = async (index: number) => {
    screen.getAllByTestId('queue-remove')[index].click();
    await flush();
  };

  it('removed: the bar names it with its time; when it ends, the entry that took its place plays', async () => {
    await playingAOfThree();
    await remove(0);
    slot = at(34_000);
    await elapse(500);
    expect([barTitle(), timeText(), onDemandQueue.getCurrent()?.track_id]).toEqual(['Title a', '0:34 / 3:00', 'b']);
    expect(screen.getByTestId('player-next').hasAttribute('disabled')).toBe(false);
    slot = ended;
    await elapse(500);
    expect(played()).toEqual([a.download_url, b.download_url]);
    expect(barTitle()).toBe('Title b');
    expect(onDemandQueue.getCurrent()?.track_id).toBe('b');
  });

  it('removed: ⏭ plays the entry that took its place, ■ stops it and the bar then names that entry', async () => {
    await playingAOfThree();
    await remove(0);
    screen.getByTestId('player-stop').click();
    await flush();
    expect(backend.callsOf('stop_ondemand')).toHaveLength(1);
    expect([barTitle(), timeText()]).toEqual(['Title b', null]);
    expect(played()).toHaveLength(1);

    screen.getAllByTestId('queue-row')[0].click();
    await flush();
    await remove(0);
    screen.getByTestId('player-next').click();
    await flush();
    expect(played()).toEqual([a.download_url, b.download_url, c.download_url]);
    expect(barTitle()).toBe('Title c');
  });

  it('cleared: the bar stays with its stop until the track is stopped, or has ended', async () => {
    await playingAOfThree();
    screen.getByTestId('queue-clear').click();
    await flush();
    slot = at(35_000);
    await elapse(500);
    expect([barTitle(), timeText()]).toEqual(['Title a', '0:35 / 3:00']);
    expect(screen.getByTestId('player-next').hasAttribute('disabled')).toBe(true);
    screen.getByTestId('player-stop').click();
    await flush();
    expect(backend.callsOf('stop_ondemand')).toHaveLength(1);
    expect(screen.queryByTestId('player-bar')).toBeNull();

    // Played again from the list and cleared again: its end takes the bar away.
    screen.getByTestId('queue-toggle').click();
    await flush();
    screen.getAllByTestId('library-row')[0].click();
    await flush();
    onDemandQueue.clear();
    await flush();
    slot = ended;
    await elapse(500);
    expect(screen.queryByTestId('player-bar')).toBeNull();
    expect(played()).toHaveLength(2);
  });

  it('a track of the queue still playing when another source stopped it names the queue again', async () => {
    await playingAOfThree();
    await remove(0);
    slot = null;
    await elapse(500);
    expect([barTitle(), timeText()]).toEqual(['Title b', null]);
    expect(played()).toHaveLength(1);
  });
});
