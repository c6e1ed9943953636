import { render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { OnDemandTrack } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { OnDemandView } from './OnDemandView';
import { onDemandLibraryCache } from './onDemandLibrary';
import { backend } from './testing/fakeBackend';
import { elapse, flush } from './testing/flush';
import { aroundEachCase } from './testing/libraryViewCase';

vi.mock('../commands', async () => (await import('./testing/fakeBackend')).fakeCommands);

// How the catalogue plays a queued track whose address the station no longer serves.

const track = (id: string, url = `https://radio.test:1111/media/${id}.flac`): OnDemandTrack => ({
  track_id: id,
  download_url: url,
  art: '',
  artist: `Artist ${id}`,
  title: `Title ${id}`,
  album: '',
  genre: '',
  label: null,
  year: null,
  source: null,
});
const [a, b] = [track('a'), track('b')];

aroundEachCase({
  clearStores: () => {
    onDemandQueue.clear();
    onDemandLibraryCache.tracks = null;
  },
  standIn: () => {
    backend.reply('get_ondemand_position', null);
    backend.reply('play_ondemand_track', null);
    backend.reply('stop_ondemand', null);
    backend.reply('fetch_ondemand_library', [a, b]);
  },
});

const played = () => backend.argsOf('play_ondemand_track').map((args) => args.url);
const failureText = () => screen.queryByTestId('player-failure')?.textContent ?? null;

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
