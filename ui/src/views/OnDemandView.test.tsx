import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { OnDemandTrack, PlaybackPosition } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { catalogueSubline } from './CatalogueRow';
import { OnDemandView } from './OnDemandView';
import { onDemandLibraryCache } from './onDemandLibrary';
import { backend } from './testing/fakeBackend';
import { catalogueTrack } from './testing/catalogueTrack';
import { elapse, flush } from '../testing/flush';
import { aroundEachCase, at, DURATION_MS, ended } from './testing/libraryViewCase';
import { countRowRenders } from './testing/rowRenders';
import { scrollAreaTo, stubScrollArea } from '../testing/scrollArea';

vi.mock('../commands', async () => (await import('./testing/fakeBackend')).fakeCommands);

const track = catalogueTrack;
const [a, b, c] = ['a', 'b', 'c'].map((id) => track(id));

// The catalogue slot of the stand-in program: a play that has gone through holds a new
// playback at 0; a stop empties it.
let slot: PlaybackPosition | null;

function standInProgram() {
  slot = null;
  backend.reply('get_ondemand_position', () => slot);
  backend.reply('play_ondemand_track', () => ((slot = at(0)), null));
  backend.reply('stop_ondemand', () => ((slot = null), null));
  backend.reply('seek_ondemand', null);
  backend.reply('fetch_ondemand_library', [a, b, c]);
}

// The tracks the page asked to play, in order.
const played = () => backend.argsOf('play_ondemand_track').map((args) => String(args.url).split('/').pop());

function queueOf(tracks: OnDemandTrack[], current: number) {
  for (const t of tracks) onDemandQueue.addToQueue(t);
  for (let i = 0; i <= current; i++) onDemandQueue.next();
}

const currentId = () => onDemandQueue.getCurrent()?.track_id ?? null;
const timeText = () => screen.queryByTestId('player-time')?.textContent ?? null;

async function showView(effectiveHz: number | null = 432) {
  const view = render(<OnDemandView effectiveHz={effectiveHz} />);
  await flush();
  return view;
}

aroundEachCase({
  clearStores: () => {
    onDemandQueue.clear();
    onDemandLibraryCache.tracks = null;
  },
  standIn: standInProgram,
});

describe('catalogue load', () => {
  it('loads once per page; shown again, the view lists the kept catalogue without a call', async () => {
    backend.hold('fetch_ondemand_library');
    const first = await showView();
    expect(screen.getByTestId('loading').textContent).toBe('Lade Mediathek...');
    backend.only('fetch_ondemand_library').resolve([a, b, c]);
    await flush();
    expect(screen.queryByTestId('loading')).toBeNull();
    expect(screen.getAllByTestId('library-row')).toHaveLength(3);
    expect(screen.getByTestId('counter').textContent).toBe('3 Titel · 428.7 → 432.0 Hz');

    first.unmount();
    await showView();
    expect(backend.callsOf('fetch_ondemand_library')).toHaveLength(1);
    expect(screen.queryByTestId('loading')).toBeNull();
    expect(screen.getAllByTestId('library-row')).toHaveLength(3);
  });

  it('keeps an empty catalogue like any other', async () => {
    backend.reply('fetch_ondemand_library', []);
    (await showView()).unmount();
    await showView();
    expect(backend.callsOf('fetch_ondemand_library')).toHaveLength(1);
    expect(screen.getByTestId('counter').textContent).toBe('0 Titel · 428.7 → 432.0 Hz');
  });

  it('logs and shows a failed load, lists nothing and loads again when shown again', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('fetch_ondemand_library', 'HTTP 1: Connection refused');
    const first = await showView(null);
    expect(log).toHaveBeenCalledWith('HTTP 1: Connection refused');
    expect(screen.getByTestId('counter').textContent).toBe('0 Titel · 428.7 → ... Hz');
    expect(screen.getByTestId('load-failure').textContent).toBe('Fehler: HTTP 1: Connection refused');
    expect(screen.queryByTestId('loading')).toBeNull();

    first.unmount();
    backend.reply('fetch_ondemand_library', [a, b, c]);
    await showView();
    expect(backend.callsOf('fetch_ondemand_library')).toHaveLength(2);
    expect(screen.queryByTestId('load-failure')).toBeNull();
    expect(screen.getAllByTestId('library-row')).toHaveLength(3);
  });
});

describe('search and rows', () => {
  const night = track('n', { artist: 'Nora', title: 'Nocturne', album: 'Jazz Night', label: 'Orvanta Records', year: '1999', genre: 'Jazz' });

  it.each([
    ['by its artist, in any case', 'NORA', night, true],
    ['by its title', 'nocturne', night, true],
    ['by its album, a trailing blank followed there', 'jazz ', night, true],
    ['by its label', 'records', night, true],
    ['not by its year', '1999', night, false],
    ['not by its genre', 'jazz', { ...night, album: '' }, false],
    ['without a label', 'records', { ...night, label: null }, false],
    ['for blanks only', '  ', night, true],
  ])('the search finds a track %s', async (_name, search, subject, expected) => {
    backend.reply('fetch_ondemand_library', [a, subject]);
    await showView();
    fireEvent.input(screen.getByTestId('search'), { target: { value: search } });
    await flush();
    const shown = screen.queryAllByTestId('library-row').filter((row) => !row.hidden);
    expect(shown.some((row) => row.dataset.trackId === 'n')).toBe(expected);
  });

  it('narrows the rows and the counter as the listener types', async () => {
    await showView();
    fireEvent.input(screen.getByTestId('search'), { target: { value: 'title b' } });
    await flush();
    const shown = screen.queryAllByTestId('library-row').filter((row) => !row.hidden);
    expect(shown.map((row) => row.dataset.trackId)).toEqual(['b']);
    expect(screen.getByTestId('counter').textContent).toBe('1 Titel · 428.7 → 432.0 Hz');
  });

  it.each([
    ['the artist alone', {}, 'Artist a'],
    ['the album', { album: 'Lieder' }, 'Artist a · Lieder'],
    ['the year without an album', { year: '2024' }, 'Artist a · 2024'],
    ['album and year', { album: 'Lieder', year: '2024' }, 'Artist a · Lieder · 2024'],
  ])('a row names %s under the title', (_name, extra, line) => {
    expect(catalogueSubline(track('a', extra))).toBe(line);
  });

  it('shows titles and artists as text, never as markup', async () => {
    const marked = track('m', { title: '<img src=x onerror="alert(1)">', artist: '<b>A</b>' });
    backend.reply('fetch_ondemand_library', [marked]);
    const { container } = await showView();
    expect(screen.getByTestId('row-title').textContent).toBe('<img src=x onerror="alert(1)">');
    expect(screen.getByTestId('row-sub').textContent).toBe('<b>A</b>');
    expect(container.querySelector('img, b')).toBeNull();
  });
});

describe('playing from the list', () => {
  it.each([
    ['the chosen pitch', 440, 440],
    ['no pitch while the tone of the day is unknown', null, null],
  ])('a row click queues the track and plays it retuned to %s', async (_name, hz, targetHz) => {
    queueOf([a], 0);
    await showView(hz);
    fireEvent.click(screen.getAllByTestId('library-row')[2]);
    await flush();
    expect(backend.argsOf('play_ondemand_track')).toEqual([{ url: c.download_url, targetHz }]);
    expect(onDemandQueue.getState().tracks.map((t) => t.track_id)).toEqual(['a', 'c']);
    expect(currentId()).toBe('c');
    expect(screen.getAllByTestId('library-row')[2].getAttribute('aria-current')).toBe('true');
    expect(screen.getByTestId('player-title').textContent).toBe('Title c');
    expect(screen.getByTestId('player-sub').textContent).toBe('Artist c');
  });

  it('"+" queues without playing, once, and the queue mode lists it', async () => {
    await showView();
    const add = () => screen.getAllByTestId('add-to-queue')[1];
    fireEvent.click(add());
    fireEvent.click(add());
    await flush();
    expect(backend.callsOf('play_ondemand_track')).toHaveLength(0);
    expect(onDemandQueue.getState()).toEqual({ tracks: [b], currentIndex: -1 });
    expect(add().getAttribute('aria-pressed')).toBe('true');
    expect(add().dataset.tooltip).toBe('Zur Warteschlange');

    const toggle = screen.getByTestId('queue-toggle');
    expect(toggle.textContent).toBe('☰ 1');
    fireEvent.click(toggle);
    await flush();
    expect(screen.getByTestId('counter').textContent).toBe('Warteschlange · 1 Titel');
    expect(screen.getAllByTestId('queue-row')[0].textContent).toContain('Title b');
    expect(screen.queryByTestId('library-row')).toBeNull();
  });

  it('logs a failed play alone and does not try again', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('play_ondemand_track', 'Download timeout');
    await showView();
    fireEvent.click(screen.getAllByTestId('library-row')[0]);
    await elapse(1000);
    expect(log).toHaveBeenCalledWith('Download timeout');
    expect(played()).toEqual(['a']);
    expect(timeText()).toBeNull();
  });

  it('opens the menu clear of the lower right corner, in place of the web view\'s own', async () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(480);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(720);
    queueOf([a, b], 0);
    await showView();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 470, clientY: 710 });
    screen.getAllByTestId('library-row')[2].dispatchEvent(event);
    await flush();
    expect(event.defaultPrevented).toBe(true);
    const menu = screen.getByRole('menu');
    expect([menu.style.left, menu.style.top]).toEqual(['290px', '580px']);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Jetzt abspielen',
      'Als nächstes',
      'Zur Warteschlange',
    ]);

    fireEvent.click(screen.getByText('Als nächstes'));
    await flush();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onDemandQueue.getState().tracks.map((t) => t.track_id)).toEqual(['a', 'c', 'b']);
    expect(played()).toEqual([]);

    screen.getAllByTestId('library-row')[1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
    await flush();
    fireEvent.click(screen.getByText('Jetzt abspielen'));
    await flush();
    expect(played()).toEqual(['b']);
    expect(currentId()).toBe('b');
  });
});

describe('position poll and automatic advance', () => {
  type Case = {
    name: string;
    queue: OnDemandTrack[];
    answer: PlaybackPosition;
    // What happens after the view is first shown, before the last poll.
    then?: (show: () => Promise<unknown>, view: { unmount(): void }) => Promise<void>;
    played: string[];
    current: string;
    time: string | null;
  };
  const cases: Case[] = [
    { name: 'the track ended: the next one plays, once', queue: [a, b], answer: ended, played: ['b'], current: 'b', time: '0:00 / 3:00' },
    { name: 'the track still plays: its time shows', queue: [a, b], answer: at(60_000), played: [], current: 'a', time: '1:00 / 3:00' },
    { name: 'the last track ended: it stays current, without a time', queue: [a], answer: ended, played: [], current: 'a', time: null },
    {
      name: 'a track queued after the last one ended starts at the next poll',
      queue: [a],
      answer: ended,
      then: async () => {
        onDemandQueue.addToQueue(b);
        await flush();
      },
      played: ['b'],
      current: 'b',
      time: '0:00 / 3:00',
    },
    {
      name: 'a view shown again after its track ended advances at its first poll',
      queue: [a, b],
      answer: at(60_000),
      then: async (show, view) => {
        view.unmount();
        slot = ended;
        await elapse(2000);
        expect(played()).toEqual([]);
        await show();
      },
      played: ['b'],
      current: 'b',
      time: '0:00 / 3:00',
    },
  ];

  it.each(cases)('$name', async ({ queue, answer, then, played: expected, current, time }) => {
    queueOf(queue, 0);
    slot = answer;
    const view = await showView();
    await elapse(250);
    await then?.(showView, view);
    await elapse(1000);
    expect(played()).toEqual(expected);
    expect(currentId()).toBe(current);
    expect(timeText()).toBe(time);
  });

  it('goes on polling after the queue ran out, and stops when the view is left', async () => {
    queueOf([a], 0);
    slot = ended;
    const view = await showView();
    await elapse(1000);
    expect(backend.callsOf('get_ondemand_position')).toHaveLength(4);
    view.unmount();
    await elapse(1000);
    expect(backend.callsOf('get_ondemand_position')).toHaveLength(4);
  });

  it('advances once when two answers telling of the end arrive together', async () => {
    queueOf([a, b, c], 0);
    backend.hold('get_ondemand_position');
    await showView();
    await elapse(500);
    const polls = backend.open('get_ondemand_position');
    expect(polls).toHaveLength(2);
    for (const poll of polls) poll.resolve(ended);
    await flush();
    expect(played()).toEqual(['b']);
    expect(currentId()).toBe('b');
  });

  it('does not advance on answers about the playback that a new play replaces', async () => {
    // [a, b, c] with c ended; the listener plays a. Until that play has gone through, the
    // slot still answers for c, which has ended.
    queueOf([a, b, c], 2);
    slot = ended;
    await showView();
    await elapse(500);
    backend.hold('play_ondemand_track');
    fireEvent.click(screen.getAllByTestId('library-row')[0]);
    await elapse(1000);
    expect(played()).toEqual(['a']);

    // A poll sent before the play went through and answered after it counts no more.
    backend.hold('get_ondemand_position');
    await elapse(250);
    const late = backend.only('get_ondemand_position');
    backend.only('play_ondemand_track').resolve(null);
    await flush();
    late.resolve(ended);
    await flush();

    slot = at(1000);
    backend.reply('get_ondemand_position', () => slot);
    await elapse(1000);
    expect(played()).toEqual(['a']);
    expect(currentId()).toBe('a');
    expect(timeText()).toBe('0:01 / 3:00');
  });

  it('never shows the time of the track before an advance under the next title', async () => {
    queueOf([a, b], 0);
    backend.hold('get_ondemand_position');
    backend.hold('play_ondemand_track');
    await showView();
    await elapse(500);
    const [end, late] = backend.open('get_ondemand_position');
    end.resolve(ended);
    await flush();
    expect(played()).toEqual(['b']);

    // While b's play is under way the slot still answers for a; so does the poll sent
    // before the advance, answered after b has started.
    await elapse(250);
    backend.open('get_ondemand_position').at(-1)!.resolve(ended);
    await flush();
    expect(screen.getByTestId('player-title').textContent).toBe('Title b');
    expect(timeText()).toBeNull();
    backend.only('play_ondemand_track').resolve(null);
    await flush();
    late.resolve(at(179_000));
    await flush();
    expect(timeText()).toBeNull();

    backend.reply('get_ondemand_position', () => at(1000));
    await elapse(250);
    expect(timeText()).toBe('0:01 / 3:00');
    expect(played()).toEqual(['b']);
  });

  it('does not advance again when the view is left and shown during an advance', async () => {
    queueOf([a, b, c], 0);
    slot = ended;
    backend.hold('play_ondemand_track');
    const view = await showView();
    await elapse(250);
    expect(played()).toEqual(['b']);

    view.unmount();
    await showView();
    await elapse(1000);
    expect(played()).toEqual(['b']);

    slot = at(0);
    backend.only('play_ondemand_track').resolve(null);
    await elapse(1000);
    expect(played()).toEqual(['b']);
    expect(currentId()).toBe('b');
  });

  it('"■" keeps the track current and clears the time once the stop went through; nothing advances', async () => {
    queueOf([a, b], 0);
    slot = at(60_000);
    await showView();
    await elapse(250);
    backend.hold('stop_ondemand');
    fireEvent.click(screen.getByTestId('player-stop'));
    // The track ends just as the stop is under way.
    slot = ended;
    await elapse(500);
    expect(timeText()).toBe('3:00 / 3:00');
    slot = null;
    backend.only('stop_ondemand').resolve(null);
    await elapse(1000);
    expect(played()).toEqual([]);
    expect(currentId()).toBe('a');
    expect(timeText()).toBeNull();
    expect(screen.getByTestId('player-title').textContent).toBe('Title a');
  });
});

describe('a play that fails', () => {
  const failureText = () => screen.queryByTestId('player-failure')?.textContent ?? null;
  const OPEN_FAILED = 'Initialize error: Cannot open "default"';

  it('shows its text in place of the time, and the queue does not race on past it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // The slot still tells of the ended a while every play fails, as a broken device did.
    queueOf([a, b, c], 0);
    slot = ended;
    backend.fail('play_ondemand_track', OPEN_FAILED);
    const view = await showView();
    await elapse(2000);
    expect(played()).toEqual(['b']);
    expect(currentId()).toBe('b');
    expect(failureText()).toBe(OPEN_FAILED);
    expect(timeText()).toBeNull();
    expect(screen.queryByTestId('seek-line')).toBeNull();

    // Shown again, the view still shows it and still does not advance.
    view.unmount();
    await showView();
    await elapse(1000);
    expect(played()).toEqual(['b']);
    expect(failureText()).toBe(OPEN_FAILED);

    // "⏭" tries again.
    fireEvent.click(screen.getByTestId('player-next'));
    await elapse(1000);
    expect(played()).toEqual(['b', 'c']);
    expect(failureText()).toBe(OPEN_FAILED);
  });

  it('reaches a view shown again while the failing play was under way', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    queueOf([a, b], 0);
    slot = ended;
    backend.hold('play_ondemand_track');
    const view = await showView();
    await elapse(250);
    view.unmount();
    await showView();
    backend.only('play_ondemand_track').reject(OPEN_FAILED);
    await elapse(500);
    expect(failureText()).toBe(OPEN_FAILED);
    expect(played()).toEqual(['b']);
  });

  it.each([
    ['the next play that starts', () => fireEvent.click(screen.getAllByTestId('library-row')[0]), '0:00 / 3:00'],
    ['"■"', () => fireEvent.click(screen.getByTestId('player-stop')), null],
  ])('keeps its text until %s', async (_name, ending, time) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('play_ondemand_track', OPEN_FAILED);
    await showView();
    fireEvent.click(screen.getAllByTestId('library-row')[1]);
    await elapse(500);
    expect(failureText()).toBe(OPEN_FAILED);

    backend.reply('play_ondemand_track', () => ((slot = at(0)), null));
    ending();
    await elapse(500);
    expect(failureText()).toBeNull();
    expect(timeText()).toBe(time);
  });
});

describe('transport', () => {
  it.each([
    ['past 3000 ms at the first track: the track again', 0, 3001, ['a'], 'a'],
    ['past 3000 ms at the second track: the track again', 1, 3001, ['b'], 'b'],
    ['within 3000 ms at the second track: the track before', 1, 3000, ['a'], 'a'],
  ])('"⏮" %s', async (_name, current, ms, expected, after) => {
    queueOf([a, b, c], current);
    slot = at(ms);
    await showView();
    await elapse(250);
    fireEvent.click(screen.getByTestId('player-prev'));
    await flush();
    expect(played()).toEqual(expected);
    expect(currentId()).toBe(after);
  });

  it('"⏭" plays the next track and is disabled at the last', async () => {
    queueOf([a, b], 0);
    await showView();
    fireEvent.click(screen.getByTestId('player-next'));
    await flush();
    expect(played()).toEqual(['b']);
    expect((screen.getByTestId('player-next') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['the left edge sends 1, never 0', 100, 1],
    ['three quarters send a whole number', 400, 135_000],
    ['the right edge sends the duration', 500, DURATION_MS],
  ])('a click on the seek line at %s', async (_name, clientX, positionMs) => {
    queueOf([a], 0);
    slot = at(10_000);
    await showView();
    await elapse(250);
    const line = screen.getByTestId('seek-line');
    line.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 3, right: 500, bottom: 3, x: 100, y: 0, toJSON: () => {} });
    fireEvent.click(line, { clientX });
    await flush();
    expect(backend.argsOf('seek_ondemand')).toEqual([{ positionMs }]);
  });
});

describe('a long catalogue', () => {
  it('re-renders only the rows that a "+", a play or the poll concern', async () => {
    const tracks = Array.from({ length: 300 }, (_, i) => track(`t${String(i).padStart(3, '0')}`));
    backend.reply('fetch_ondemand_library', tracks);
    await showView();
    expect(screen.getAllByTestId('library-row').length).toBeLessThan(50);
    const renders = countRowRenders('data-track-id');
    const rowOf = (id: string) => screen.getAllByTestId('library-row').find((row) => row.dataset.trackId === id)!;

    fireEvent.click(rowOf('t007').querySelector('[data-testid="add-to-queue"]')!);
    await flush();
    expect(renders.take()).toEqual(['t007']);
    expect(rowOf('t007').querySelector('[data-testid="add-to-queue"]')!.getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(rowOf('t015'));
    await flush();
    expect(renders.take()).toEqual(['t015']);
    slot = at(5000);
    await elapse(1000);
    expect(timeText()).toBe('0:05 / 3:00');
    expect(renders.take()).toEqual([]);

    // The mark moves from the row played before to the one played now.
    fireEvent.click(rowOf('t007'));
    await elapse(500);
    expect(renders.take()).toEqual(['t007', 't015']);
    expect(screen.getAllByTestId('library-row').filter((row) => row.getAttribute('aria-current') === 'true')).toEqual([rowOf('t007')]);
  });

  it('searches the whole catalogue and makes rows only near sight, also for a track scrolled to', async () => {
    stubScrollArea('[data-testid=library-list]', 464);
    const tracks = Array.from({ length: 300 }, (_, i) => track(`t${String(i).padStart(3, '0')}`));
    backend.reply('fetch_ondemand_library', tracks);
    await showView();
    const type = async (text: string) => {
      fireEvent.input(screen.getByTestId('search'), { target: { value: text } });
      await flush();
    };
    const idsOf = (from: number, to: number) => tracks.slice(from, to).map((t) => t.track_id);
    const made = () => screen.getAllByTestId('library-row').map((row) => row.dataset.trackId);
    const list = () => screen.getByTestId('windowed-list');
    // 464 px are 8 rows of 58 px: 13 made (the 13th starts where the margin ends), and the last.
    expect(made()).toEqual([...idsOf(0, 13), 't299']);
    expect(list().style.height).toBe(`${300 * 58}px`);

    await type('title t1');
    expect(screen.getByTestId('counter').textContent).toBe('100 Titel · 428.7 → 432.0 Hz');
    expect(made()).toEqual([...idsOf(100, 113), 't199']);
    await type('title t10');
    expect(made()).toEqual(idsOf(100, 110));
    expect(list().style.height).toBe(`${10 * 58}px`);
    await type('');
    expect(screen.getByTestId('counter').textContent).toBe('300 Titel · 428.7 → 432.0 Hz');

    await scrollAreaTo(screen.getByTestId('library-list'), 200 * 58);
    expect(made()).toEqual(['t000', ...idsOf(196, 213), 't299']);
    fireEvent.click(screen.getAllByTestId('library-row').find((row) => row.dataset.trackId === 't205')!);
    await flush();
    expect(played()).toEqual(['t205']);
  });
});
