import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { LocalTrack, PitchAnalysis, PlaybackPosition } from '../records';
import { open } from '../shell/dialog';
import { analysisCache } from '../stores/analysisCache';
import { localQueue } from '../stores/queueStore';
import { LocalMusicView } from './LocalMusicView';
import { backend, type Call } from './testing/fakeBackend';
import { elapse, flush } from '../testing/flush';
import { aroundEachCase, at, ended } from './testing/libraryViewCase';
import { localFile } from './testing/localFile';
import { countRowRenders } from './testing/rowRenders';
import { scrollAreaTo, stubScrollArea } from '../testing/scrollArea';

vi.mock('../commands', async () => (await import('./testing/fakeBackend')).fakeCommands);
vi.mock('../shell/dialog', () => ({ open: vi.fn() }));

const file = localFile;
const pitch = (kammerton_hz: number): PitchAnalysis => ({
  kammerton_hz,
  offset_cents: 0,
  confidence: 0.874,
  n_pitches: 40,
  nearest_tuning: 'Verdi-Stimmung (432 Hz)',
});

// The stand-in program: folders by path (each scan answers fresh records, as the program
// does), measured pitches by file path, and the local slot.
let folders: Record<string, LocalTrack[]>;
let measured: Record<string, number>;
let slot: PlaybackPosition | null;

function standInProgram() {
  folders = {};
  measured = {};
  slot = null;
  backend.respond('scan_local_directory', (call) => {
    const found = folders[String(call.args.path)];
    if (found) call.resolve(JSON.parse(JSON.stringify(found)));
    else call.reject('Directory not found');
  });
  backend.respond('analyze_local_track', answerAnalysis);
  backend.reply('get_local_position', () => slot);
  backend.reply('play_local_track', () => ((slot = at(0)), null));
  backend.reply('stop_local', () => ((slot = null), null));
  backend.reply('seek_local', null);
}

function answerAnalysis(call: Call) {
  const hz = measured[String(call.args.path)];
  if (hz === undefined) call.reject('Lossy format (mp3) not supported — please re-rip as FLAC or WAV');
  else call.resolve(pitch(hz));
}

const rows = () => screen.queryAllByTestId('file-row');
const row = (name: string) => rows().find((r) => r.dataset.path === `/music/${name}.flac`)!;
const statusText = () => screen.queryByTestId('status')?.textContent ?? '';
const playedArgs = () => backend.argsOf('play_local_track');
const played = () => playedArgs().map((args) => String(args.path));

async function showView(effectiveHz: number | null = 432) {
  const view = render(<LocalMusicView effectiveHz={effectiveHz} />);
  await flush();
  return view;
}

async function chooseFolder(path: string | null) {
  vi.mocked(open).mockResolvedValueOnce(path);
  fireEvent.click(screen.getByTestId('folder-button'));
  await flush();
}

aroundEachCase({
  clearStores: () => {
    localQueue.clear();
    analysisCache.clear();
    vi.mocked(open).mockReset();
  },
  standIn: standInProgram,
});

describe('folder choice and scan', () => {
  it('asks for a folder and lists its files with the cached analyses merged in', async () => {
    folders['/music'] = [
      file('a'),
      file('b'),
      file('c', { path: '/music/c.mp3', extension: 'mp3', is_lossless: false, is_lossy_warning: true }),
      file('d', { path: '/music/d.m4a', extension: 'm4a', is_lossless: false }),
    ];
    analysisCache.set('/music/b.flac', pitch(432.14));
    await showView();
    await chooseFolder('/music');

    expect(open).toHaveBeenCalledWith({ directory: true, multiple: false, title: 'Musikordner wählen' });
    expect(backend.argsOf('scan_local_directory')).toEqual([{ path: '/music' }]);
    expect(screen.getByTestId('counter').textContent).toBe('4 Dateien · Ziel: 432.0 Hz');
    expect(rows().map((r) => r.querySelector('[data-testid="row-analysis"]')?.textContent ?? null)).toEqual([
      null,
      '432.1 Hz · Verdi-Stimmung (432 Hz) · 87%',
      null,
      null,
    ]);
    // With an analysis a row offers "+", without one "Analyse".
    expect(rows().map((r) => r.querySelector('button')!.textContent)).toEqual(['Analyse', '+', 'Analyse', 'Analyse']);
    expect(rows().map((r) => r.querySelector('[data-testid="lossy-badge"]')?.textContent ?? null)).toEqual([null, null, 'LOSSY', null]);
    expect(screen.getByTestId('analyze-all').textContent).toBe('Alle analysieren');
  });

  it('shows names and analyses as text, never as markup, and its buttons act on the right file', async () => {
    const name = `<img src=x onerror="alert(1)"> "Stück" & 'Satz'`;
    folders['/music'] = [file(name), file('b')];
    measured[`/music/${name}.flac`] = 431;
    backend.respond('analyze_local_track', (call) =>
      call.resolve({ ...pitch(measured[String(call.args.path)]), nearest_tuning: '<b>Stimmung</b>' }),
    );
    const { container } = await showView();
    await chooseFolder('/music');
    fireEvent.click(row(name).querySelector('[data-testid="analyze"]')!);
    await flush();
    expect(row(name).querySelector('[data-testid="row-title"]')!.textContent).toBe(name);
    expect(row(name).querySelector('[data-testid="row-analysis"]')!.textContent).toBe('431.0 Hz · <b>Stimmung</b> · 87%');
    expect(container.querySelector('img, b')).toBeNull();
    fireEvent.click(row(name).querySelector('[data-testid="add-to-queue"]')!);
    await flush();
    expect(localQueue.getState().tracks.map((t) => t.path)).toEqual([`/music/${name}.flac`]);
    expect(played()).toEqual([]);
  });

  it('does nothing on a cancelled choice, and keeps the list on a failed scan', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = [file('a')];
    await showView();
    await chooseFolder(null);
    expect(backend.callsOf('scan_local_directory')).toHaveLength(0);

    await chooseFolder('/music');
    await chooseFolder('/gone');
    expect(log).toHaveBeenCalledWith('Scan:', 'Directory not found');
    expect(rows()).toHaveLength(1);
    // A dialog that cannot be shown is written to the console, not swallowed.
    vi.mocked(open).mockRejectedValueOnce('dialog refused');
    fireEvent.click(screen.getByTestId('folder-button'));
    await flush();
    expect(log).toHaveBeenCalledWith('Folder dialog:', 'dialog refused');
    expect(rows()).toHaveLength(1);
    expect(screen.getByTestId('folder-button').textContent).toBe('Ordner');
  });

  it('lets only the latest of two overlapping scans replace the list', async () => {
    folders['/one'] = [file('old')];
    folders['/two'] = [file('new')];
    backend.hold('scan_local_directory');
    await showView();
    await chooseFolder('/one');
    await chooseFolder('/two');
    expect(screen.getByTestId('folder-button').textContent).toBe('...');
    const [one, two] = backend.open('scan_local_directory');

    two.resolve([file('new')]);
    await flush();
    expect(screen.getByTestId('folder-button').textContent).toBe('Ordner');
    one.resolve([file('old')]);
    await flush();
    expect(rows().map((r) => r.textContent)).toEqual(['newAnalyse']);
  });

  it('shown again, lists nothing until a folder is chosen, while queue and cache remain', async () => {
    folders['/music'] = [file('a'), file('b')];
    measured['/music/a.flac'] = 430;
    const first = await showView();
    await chooseFolder('/music');
    fireEvent.click(row('a'));
    await flush();
    first.unmount();

    await showView();
    expect(rows()).toHaveLength(0);
    expect(screen.getByTestId('counter').textContent).toBe('0 Dateien · Ziel: 432.0 Hz');
    expect(screen.queryByTestId('analyze-all')).toBeNull();
    expect(screen.getByTestId('player-title').textContent).toBe('a');
    expect(analysisCache.get('/music/a.flac')?.kammerton_hz).toBe(430);
  });
});

describe('analysis', () => {
  it('writes each result into the list standing when it ends, by path, and always into the cache', async () => {
    folders['/one'] = [file('x'), file('y')];
    folders['/two'] = [file('x'), file('z')];
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/one');
    fireEvent.click(row('x').querySelector('button')!);
    fireEvent.click(row('y').querySelector('button')!);
    await flush();
    // The mark follows the analysis started last.
    expect(row('y').querySelector('button')!.textContent).toBe('...');
    expect((screen.getByTestId('analyze-all') as HTMLButtonElement).disabled).toBe(true);

    await chooseFolder('/two');
    const [x, y] = backend.open('analyze_local_track');
    x.resolve(pitch(440));
    y.resolve(pitch(415.3));
    await flush();

    expect(analysisCache.get('/music/x.flac')?.kammerton_hz).toBe(440);
    expect(analysisCache.get('/music/y.flac')?.kammerton_hz).toBe(415.3);
    expect(rows().map((r) => r.dataset.path)).toEqual(['/music/x.flac', '/music/z.flac']);
    expect(row('x').querySelector('[data-testid="row-analysis"]')!.textContent).toBe('440.0 Hz · Verdi-Stimmung (432 Hz) · 87%');
    expect(row('z').querySelector('[data-testid="row-analysis"]')).toBeNull();
  });

  it('"Alle analysieren" goes through the whole list one file at a time, numbered by position', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const names = Array.from({ length: 10 }, (_, i) => `f${i}`);
    folders['/music'] = names.map((name) => file(name));
    for (const name of names.slice(0, 3)) analysisCache.set(`/music/${name}.flac`, pitch(432));
    for (const name of names) if (name !== 'f5') measured[`/music/${name}.flac`] = 430;
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    // The search shows one row; the run still covers the whole list.
    fireEvent.input(screen.getByTestId('search'), { target: { value: 'f9' } });
    await flush();

    const button = screen.getByTestId('analyze-all');
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();

    const progress: string[] = [];
    for (let step = 0; step < 7; step++) {
      progress.push(statusText());
      const call = backend.only('analyze_local_track');
      answerAnalysis(call);
      await flush();
    }
    expect(progress).toEqual(['Analysiere 4/10...', 'Analysiere 5/10...', 'Analysiere 6/10...', 'Analysiere 7/10...', 'Analysiere 8/10...', 'Analysiere 9/10...', 'Analysiere 10/10...']);
    expect(backend.argsOf('analyze_local_track').map((args) => args.path)).toEqual(names.slice(3).map((name) => `/music/${name}.flac`));
    expect(log).toHaveBeenCalledWith('Analyze:', 'Lossy format (mp3) not supported — please re-rip as FLAC or WAV');

    // The failed file is not counted, and keeps the button on screen.
    expect(statusText()).toBe('6 analysiert');
    expect((screen.getByTestId('analyze-all') as HTMLButtonElement).disabled).toBe(false);
    await elapse(2999);
    expect(statusText()).toBe('6 analysiert');
    await elapse(1);
    expect(statusText()).toBe('');
  });

  it('counts none when every file fails, as damaged files do', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = ['noise', 'header', 'short', 'third'].map((name) => file(name));
    backend.respond('analyze_local_track', (call) => call.reject('Not enough audio data for analysis'));
    await showView();
    await chooseFolder('/music');
    fireEvent.click(screen.getByTestId('analyze-all'));
    for (let turn = 0; turn < 20 && statusText() !== '0 analysiert'; turn++) await flush();
    expect(backend.argsOf('analyze_local_track')).toHaveLength(4);
    expect(statusText()).toBe('0 analysiert');
    expect(log).toHaveBeenCalledTimes(4);
  });
});

describe('a row click while "Alle analysieren" runs', () => {
  it('keeps the run\'s progress and analyses every file once', async () => {
    folders['/music'] = [file('a'), file('b'), file('c')];
    for (const name of ['a', 'b', 'c']) measured[`/music/${name}.flac`] = 430;
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    fireEvent.click(screen.getByTestId('analyze-all'));
    await flush();

    // The file under analysis: the play waits for that analysis.
    fireEvent.click(row('a'));
    await flush();
    expect(statusText()).toBe('Analysiere 1/3...');
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(playedArgs()).toEqual([{ path: '/music/a.flac', sourceHz: 430, targetHz: 432 }]);
    expect(statusText()).toBe('Analysiere 2/3...');

    // A file further on: the run, reaching it, waits for the play's analysis.
    fireEvent.click(row('c'));
    await flush();
    expect(statusText()).toBe('Analysiere 2/3...');
    expect(row('c').querySelector('[data-testid="analyze"]')!.textContent).toBe('...');
    const [forB, forC] = backend.open('analyze_local_track');
    answerAnalysis(forB);
    await flush();
    expect(statusText()).toBe('Analysiere 3/3...');
    expect(backend.open('analyze_local_track')).toEqual([forC]);
    answerAnalysis(forC);
    await flush();

    expect(backend.argsOf('analyze_local_track').map((args) => args.path)).toEqual(['/music/a.flac', '/music/b.flac', '/music/c.flac']);
    expect(played()).toEqual(['/music/a.flac', '/music/c.flac']);
    expect(statusText()).toBe('3 analysiert');
  });
});

describe('a long list', () => {
  it('makes rows only near sight, searches all files and plays a row scrolled to', async () => {
    stubScrollArea('[data-testid=library-list]', 420);
    const names = Array.from({ length: 300 }, (_, i) => `f${String(i).padStart(3, '0')}`);
    const pathOf = (name: string) => `/music/${name}.flac`;
    folders['/music'] = names.map((name) => file(name));
    measured[pathOf('f150')] = 430;
    analysisCache.set(pathOf('f001'), pitch(432));
    await showView();
    await chooseFolder('/music');
    const type = async (text: string) => {
      fireEvent.input(screen.getByTestId('search'), { target: { value: text } });
      await flush();
    };
    const made = () => rows().map((r) => r.dataset.path);
    const pathsOf = (from: number, to: number) => names.slice(from, to).map(pathOf);
    const list = () => screen.getByTestId('windowed-list');

    // The first rows, 420 px and half as much again, and the last row; the list as high
    // as all 300 (f001 with its analysis line).
    expect(made()).toEqual([...pathsOf(0, 15), pathOf('f299')]);
    expect(list().style.height).toBe(`${299 * 42 + 55}px`);
    expect(rows()[0].parentElement!.getAttribute('aria-setsize')).toBe('300');

    await type('F2');
    expect(screen.getByTestId('counter').textContent).toBe('100 Dateien · Ziel: 432.0 Hz');
    expect(made()).toEqual([...pathsOf(200, 216), pathOf('f299')]);
    await type('f00');
    expect(made()).toEqual(pathsOf(0, 10));
    expect(list().style.height).toBe(`${9 * 42 + 55}px`);
    await type('   ');
    expect(screen.getByTestId('counter').textContent).toBe('300 Dateien · Ziel: 432.0 Hz');

    // Halfway down: the rows there, which play as any row does.
    await scrollAreaTo(screen.getByTestId('library-list'), 150 * 42 + 13);
    expect(made()).toEqual([pathOf('f000'), ...pathsOf(145, 166), pathOf('f299')]);
    fireEvent.click(row('f150'));
    await flush();
    expect(playedArgs()).toEqual([{ path: pathOf('f150'), sourceHz: 430, targetHz: 432 }]);
    expect(row('f150').getAttribute('aria-current')).toBe('true');
    expect(row('f150').querySelector('[data-testid="row-analysis"]')!.textContent).toBe('430.0 Hz · Verdi-Stimmung (432 Hz) · 87%');
  });

  it('re-renders only the rows that a result, a "+", a play or the poll concern', async () => {
    const names = Array.from({ length: 300 }, (_, i) => `f${String(i).padStart(3, '0')}`);
    const pathOf = (name: string) => `/music/${name}.flac`;
    folders['/music'] = names.map((name) => file(name));
    for (const name of names) measured[pathOf(name)] = 430;
    analysisCache.set(pathOf('f000'), pitch(432));
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    expect(rows().length).toBeLessThan(50);
    const renders = countRowRenders('data-path');

    fireEvent.click(row('f005').querySelector('[data-testid="analyze"]')!);
    await flush();
    expect(renders.take()).toEqual([pathOf('f005')]);
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(renders.take()).toEqual([pathOf('f005')]);
    expect(row('f005').querySelector('[data-testid="row-analysis"]')!.textContent).toBe('430.0 Hz · Verdi-Stimmung (432 Hz) · 87%');

    // A "+" lights the button the row has: its inside is not made anew.
    const plus = row('f000').querySelector('[data-testid="add-to-queue"]')!;
    const title = row('f000').querySelector('[data-testid="row-title"]')!;
    fireEvent.click(plus);
    await flush();
    expect(renders.take()).toEqual([pathOf('f000')]);
    expect(row('f000').querySelector('[data-testid="add-to-queue"]')).toBe(plus);
    expect(row('f000').querySelector('[data-testid="row-title"]')).toBe(title);
    expect(plus.getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(row('f005'));
    await flush();
    expect(renders.take()).toEqual([pathOf('f005')]);
    slot = at(5000);
    await elapse(1000);
    expect(screen.getByTestId('player-time').textContent).toBe('0:05 / 3:00');
    expect(renders.take()).toEqual([]);

    fireEvent.click(row('f000'));
    await flush();
    expect(renders.take()).toEqual([pathOf('f000'), pathOf('f005')]);

    // One step of "Alle analysieren": its counter line and button are outside the rows.
    fireEvent.click(screen.getByTestId('analyze-all'));
    await flush();
    expect(renders.take()).toEqual([pathOf('f001')]);
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(statusText()).toBe('Analysiere 3/300...');
    expect(renders.take()).toEqual([pathOf('f001'), pathOf('f002')]);

    // The run to its end, so that it does not outlast the case.
    backend.respond('analyze_local_track', answerAnalysis);
    answerAnalysis(backend.only('analyze_local_track'));
    for (let turn = 0; turn < 1000 && statusText() !== '298 analysiert'; turn++) await flush();
    expect(statusText()).toBe('298 analysiert');
    // Every file, also those whose rows were never made.
    expect(analysisCache.size()).toBe(300);
  });
});

describe('playLocalTrack', () => {
  type Case = {
    name: string;
    // Sets the stage and starts the play; resolves once the play was asked for.
    start: () => Promise<void>;
    sourceHz: number | null;
    analysed: string[];
  };
  const cases: Case[] = [
    {
      name: "the record's own analysis comes first",
      start: async () => {
        localQueue.addToQueue(file('a', { kammerton: pitch(440.1) }));
        analysisCache.set('/music/a.flac', pitch(430));
        fireEvent.click(screen.getByTestId('queue-toggle'));
        await flush();
        fireEvent.click(screen.getAllByTestId('queue-row')[0]);
      },
      sourceHz: 440.1,
      analysed: [],
    },
    {
      name: 'then the cached one, for a queued file outside the list',
      start: async () => {
        localQueue.addToQueue(file('a'));
        analysisCache.set('/music/a.flac', pitch(430));
        fireEvent.click(screen.getByTestId('queue-toggle'));
        await flush();
        fireEvent.click(screen.getAllByTestId('queue-row')[0]);
      },
      sourceHz: 430,
      analysed: [],
    },
    {
      name: 'then one made now for a file of the list',
      start: async () => {
        folders['/music'] = [file('a')];
        measured['/music/a.flac'] = 428.7;
        await chooseFolder('/music');
        fireEvent.click(row('a'));
      },
      sourceHz: 428.7,
      analysed: ['/music/a.flac'],
    },
    {
      name: 'a failed analysis plays without a pitch change',
      start: async () => {
        folders['/music'] = [file('a')];
        await chooseFolder('/music');
        fireEvent.click(row('a'));
      },
      sourceHz: null,
      analysed: ['/music/a.flac'],
    },
    {
      name: 'a queued file outside the list without one plays without a pitch change, unanalysed',
      start: async () => {
        localQueue.addToQueue(file('a'));
        fireEvent.click(screen.getByTestId('queue-toggle'));
        await flush();
        fireEvent.click(screen.getAllByTestId('queue-row')[0]);
      },
      sourceHz: null,
      analysed: [],
    },
  ];

  it.each(cases)('$name', async ({ start, sourceHz, analysed }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await showView();
    await start();
    await flush();
    expect(playedArgs()).toEqual([{ path: '/music/a.flac', sourceHz, targetHz: 432 }]);
    expect(backend.argsOf('analyze_local_track').map((args) => args.path)).toEqual(analysed);
    expect(statusText()).toBe('');
    // The played record now carries what it was played from, and the bar shows it.
    expect(screen.getByTestId('player-sub').textContent).toBe(sourceHz === null ? '' : `${sourceHz.toFixed(1)} Hz → 432.0 Hz`);
  });

  it('shows "Analysiere..." while a play waits for its analysis, and sends the pitch chosen by then', async () => {
    folders['/music'] = [file('a')];
    measured['/music/a.flac'] = 428.7;
    backend.hold('analyze_local_track');
    const view = await showView(null);
    await chooseFolder('/music');
    expect(screen.getByTestId('counter').textContent).toBe('1 Dateien · Ziel: ... Hz');
    fireEvent.click(row('a'));
    await flush();
    expect(statusText()).toBe('Analysiere...');
    expect(playedArgs()).toEqual([]);

    view.rerender(<LocalMusicView effectiveHz={440} />);
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(statusText()).toBe('');
    expect(playedArgs()).toEqual([{ path: '/music/a.flac', sourceHz: 428.7, targetHz: 440 }]);
  });
});

describe('a play that must analyse first', () => {
  // a is in the list without an analysis, b with one; a's analysis is held until the
  // listener has done something else.
  type Case = {
    name: string;
    queued?: LocalTrack[];
    start: () => Promise<unknown>;
    meanwhile: () => void;
    played: string[];
    current: string;
  };
  const cases: Case[] = [
    {
      name: 'gives way to a later click on an analysed file',
      start: async () => fireEvent.click(row('a')),
      meanwhile: () => fireEvent.click(row('b')),
      played: ['/music/b.flac'],
      current: '/music/b.flac',
    },
    {
      name: 'gives way to a later "■"',
      start: async () => fireEvent.click(row('a')),
      meanwhile: () => fireEvent.click(screen.getByTestId('player-stop')),
      played: [],
      current: '/music/a.flac',
    },
    {
      name: 'of the automatic advance gives way to a "■"',
      // b ends; the advance moves on to a, which must be analysed.
      queued: [file('b', { kammerton: pitch(431) }), file('a')],
      start: async () => {
        slot = ended;
        await elapse(500);
      },
      meanwhile: () => fireEvent.click(screen.getByTestId('player-stop')),
      played: [],
      current: '/music/a.flac',
    },
  ];

  it.each(cases)('$name', async ({ queued = [], start, meanwhile, played: expected, current }) => {
    folders['/music'] = [file('a'), file('b', { kammerton: pitch(431) })];
    measured['/music/a.flac'] = 430;
    for (const record of queued) localQueue.addToQueue(record);
    if (queued.length > 0) localQueue.next();
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    await start();
    await flush();
    expect(backend.open('analyze_local_track')).toHaveLength(1);

    meanwhile();
    await flush();
    answerAnalysis(backend.only('analyze_local_track'));
    await elapse(1000);
    expect(played()).toEqual(expected);
    expect(localQueue.getCurrent()?.path).toBe(current);
    expect(screen.getByTestId('player-title').textContent).toBe(current.slice(7, 8));
    expect(statusText()).toBe('');
  });
});

describe('position poll and automatic advance', () => {
  it('advances with the own-music commands, never while a play still waits for its analysis', async () => {
    // [a, b, c] with c ended; the listener plays a, which must be analysed first.
    folders['/music'] = [file('a'), file('b'), file('c')];
    measured['/music/a.flac'] = 430;
    measured['/music/b.flac'] = 431;
    for (const name of ['a', 'b', 'c']) localQueue.addToQueue(file(name));
    localQueue.next();
    localQueue.next();
    localQueue.next();
    slot = ended;
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    await elapse(500);

    fireEvent.click(row('a'));
    await elapse(1000);
    expect(played()).toEqual([]);
    expect(localQueue.getCurrent()?.path).toBe('/music/a.flac');

    answerAnalysis(backend.only('analyze_local_track'));
    await elapse(1000);
    expect(played()).toEqual(['/music/a.flac']);

    // a ends: b follows, analysed first because it is in the list.
    slot = ended;
    await elapse(250);
    answerAnalysis(backend.only('analyze_local_track'));
    await elapse(1000);
    expect(playedArgs()).toEqual([
      { path: '/music/a.flac', sourceHz: 430, targetHz: 432 },
      { path: '/music/b.flac', sourceHz: 431, targetHz: 432 },
    ]);
    expect(screen.getByTestId('player-title').textContent).toBe('b');
    expect(screen.getByTestId('player-sub').textContent).toBe('431.0 Hz → 432.0 Hz');
    expect(backend.callsOf('get_ondemand_position')).toHaveLength(0);
  });

  it('does not advance past a play that failed, shows its text, and plays again on a row click', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const name of ['a', 'b', 'c']) localQueue.addToQueue(file(name, { kammerton: pitch(430) }));
    localQueue.next();
    slot = ended;
    backend.fail('play_local_track', 'Initialize error: Cannot open "default"');
    await showView();
    await elapse(2000);
    expect(played()).toEqual(['/music/b.flac']);
    expect(screen.getByTestId('player-failure').textContent).toBe('Initialize error: Cannot open "default"');
    expect(screen.queryByTestId('player-time')).toBeNull();

    backend.reply('play_local_track', () => ((slot = at(0)), null));
    fireEvent.click(screen.getByTestId('queue-toggle'));
    await flush();
    fireEvent.click(screen.getAllByTestId('queue-row')[2]);
    await elapse(500);
    expect(played()).toEqual(['/music/b.flac', '/music/c.flac']);
    expect(screen.queryByTestId('player-failure')).toBeNull();
    expect(screen.getByTestId('player-time').textContent).toBe('0:00 / 3:00');
  });

  it('seeks and stops with the own-music commands', async () => {
    localQueue.addToQueue(file('a'));
    localQueue.next();
    slot = at(20_000);
    await showView();
    await elapse(250);
    const line = screen.getByTestId('seek-line');
    line.getBoundingClientRect = () => ({ left: 0, width: 200, top: 0, height: 3, right: 200, bottom: 3, x: 0, y: 0, toJSON: () => {} });
    fireEvent.click(line, { clientX: 0 });
    fireEvent.click(screen.getByTestId('player-stop'));
    await flush();
    expect(backend.argsOf('seek_local')).toEqual([{ positionMs: 1 }]);
    expect(backend.callsOf('stop_local')).toHaveLength(1);
    expect(screen.queryByTestId('player-time')).toBeNull();
  });
});
