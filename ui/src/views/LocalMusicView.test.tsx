import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { LocalTrack, PitchAnalysis, PlaybackPosition } from '../records';
import { open } from '../shell/dialog';
import { analysisCache } from '../stores/analysisCache';
import { unretunedPlay } from '../stores/localMusicStore';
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
    unretunedPlay.set(null);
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
    // One file is one "Datei".
    fireEvent.input(screen.getByTestId('search'), { target: { value: 'c' } });
    await flush();
    expect(screen.getByTestId('counter').textContent).toBe('1 Datei · Ziel: 432.0 Hz');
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

  it('reads "..." on the folder button while a scan runs', async () => {
    backend.hold('scan_local_directory');
    await showView();
    await chooseFolder('/music');
    expect(screen.getByTestId('folder-button').textContent).toBe('...');
    backend.only('scan_local_directory').resolve([file('a')]);
    await flush();
    expect(screen.getByTestId('folder-button').textContent).toBe('Ordner');
    expect(rows().map((r) => r.textContent)).toEqual(['aAnalyse']);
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
  it('marks the row under analysis, disables "Alle analysieren" meanwhile, and shows the result in the row', async () => {
    folders['/music'] = [file('x'), file('y')];
    measured['/music/x.flac'] = 440;
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    fireEvent.click(row('x').querySelector('button')!);
    await flush();
    expect(row('x').querySelector('button')!.textContent).toBe('...');
    expect((row('x').querySelector('button') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('analyze-all') as HTMLButtonElement).disabled).toBe(true);

    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(row('x').querySelector('[data-testid="row-analysis"]')!.textContent).toBe('440.0 Hz · Verdi-Stimmung (432 Hz) · 87%');
    expect(row('x').querySelector('button')!.textContent).toBe('+');
    expect((screen.getByTestId('analyze-all') as HTMLButtonElement).disabled).toBe(false);
  });

  it('says in the row why its analysis failed, as text, keeps "Analyse" for another try, and counts the failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = [file('a'), file('b')];
    measured['/music/b.flac'] = 431;
    const reason = 'Probe error: <b>kein</b> "FLAC" & mehr';
    backend.respond('analyze_local_track', (call) => (call.args.path === '/music/a.flac' ? call.reject(reason) : answerAnalysis(call)));
    const { container } = await showView();
    await chooseFolder('/music');
    const listHeight = () => screen.getByTestId('windowed-list').style.height;
    expect(listHeight()).toBe('84px');
    fireEvent.click(screen.getByTestId('analyze-all'));
    await flush();

    const failure = row('a').querySelector('[data-testid="row-failure"]')!;
    expect(failure.textContent).toBe(`Analyse fehlgeschlagen: ${reason}`);
    expect(failure.getAttribute('title')).toBe(`Analyse fehlgeschlagen: ${reason}`);
    expect(container.querySelector('[data-testid="row-failure"] b')).toBeNull();
    expect(row('a').querySelector('[data-testid="analyze"]')!.textContent).toBe('Analyse');
    // Room for two lines of the reason beside the button; b has its analysis line.
    expect(listHeight()).toBe(`${70 + 55}px`);
    expect(statusText()).toBe('1 analysiert, 1 fehlgeschlagen');
    expect(screen.getByTestId('analyze-all')).not.toBeNull();

    // Another try that succeeds: the reason gives way to the analysis.
    backend.respond('analyze_local_track', (call) => call.resolve(pitch(440)));
    fireEvent.click(row('a').querySelector('[data-testid="analyze"]')!);
    await flush();
    expect(row('a').querySelector('[data-testid="row-failure"]')).toBeNull();
    expect(row('a').querySelector('[data-testid="row-analysis"]')!.textContent).toBe('440.0 Hz · Verdi-Stimmung (432 Hz) · 87%');
  });

  it('shows the progress of "Alle analysieren" and its count, and drops the button once every file has an analysis', async () => {
    folders['/music'] = [file('a'), file('b')];
    measured['/music/a.flac'] = 430;
    measured['/music/b.flac'] = 431;
    backend.hold('analyze_local_track');
    await showView();
    await chooseFolder('/music');
    fireEvent.click(screen.getByTestId('analyze-all'));
    await flush();
    expect(statusText()).toBe('Analysiere 1/2...');
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(statusText()).toBe('Analysiere 2/2...');
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(statusText()).toBe('2 analysiert');
    expect(screen.queryByTestId('analyze-all')).toBeNull();
    await elapse(3000);
    expect(statusText()).toBe('');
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
  it('a row click analyses the file first and the bar shows the pitch it plays from', async () => {
    folders['/music'] = [file('a')];
    measured['/music/a.flac'] = 428.7;
    await showView();
    await chooseFolder('/music');
    fireEvent.click(row('a'));
    await flush();
    expect(playedArgs()).toEqual([{ path: '/music/a.flac', sourceHz: 428.7, targetHz: 432 }]);
    expect(screen.getByTestId('player-title').textContent).toBe('a');
    expect(screen.getByTestId('player-sub').textContent).toBe('428.7 Hz → 432.0 Hz');
  });

  it('shows "Analysiere..." while a play waits for its analysis, and sends the pitch chosen by then', async () => {
    folders['/music'] = [file('a')];
    measured['/music/a.flac'] = 428.7;
    backend.hold('analyze_local_track');
    const view = await showView(null);
    await chooseFolder('/music');
    expect(screen.getByTestId('counter').textContent).toBe('1 Datei · Ziel: ... Hz');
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

describe('a file that plays as recorded', () => {
  type Case = { name: string; start: () => Promise<void>; sub: string };
  const cases: Case[] = [
    {
      name: 'after its analysis failed, says so on the bar',
      start: async () => {
        folders['/music'] = [file('a')];
        await chooseFolder('/music');
        fireEvent.click(row('a'));
      },
      sub: 'Ohne Umstimmung (keine Analyse)',
    },
    {
      name: 'queued outside the list without an analysis, says so too',
      start: async () => {
        localQueue.addToQueue(file('a'));
        fireEvent.click(screen.getByTestId('queue-toggle'));
        await flush();
        fireEvent.click(screen.getAllByTestId('queue-row')[0]);
      },
      sub: 'Ohne Umstimmung (keine Analyse)',
    },
    {
      name: 'whose play failed, shows the failure alone',
      start: async () => {
        backend.fail('play_local_track', 'Decode: no audio in the file');
        localQueue.addToQueue(file('a'));
        fireEvent.click(screen.getByTestId('queue-toggle'));
        await flush();
        fireEvent.click(screen.getAllByTestId('queue-row')[0]);
      },
      sub: '',
    },
  ];

  it.each(cases)('$name', async ({ start, sub }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await showView();
    await start();
    await flush();
    expect(played()).toEqual(['/music/a.flac']);
    expect(screen.getByTestId('player-title').textContent).toBe('a');
    expect(screen.getByTestId('player-sub').textContent).toBe(sub);
  });

  it('keeps the note when the view is shown again, and drops it once a file plays retuned', async () => {
    localQueue.addToQueue(file('a'));
    localQueue.addToQueue(file('b', { kammerton: pitch(431) }));
    const first = await showView();
    fireEvent.click(screen.getByTestId('queue-toggle'));
    await flush();
    fireEvent.click(screen.getAllByTestId('queue-row')[0]);
    await flush();
    first.unmount();
    await showView();
    expect(screen.getByTestId('player-sub').textContent).toBe('Ohne Umstimmung (keine Analyse)');
    fireEvent.click(screen.getByTestId('player-next'));
    await flush();
    expect(screen.getByTestId('player-sub').textContent).toBe('431.0 Hz → 432.0 Hz');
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

// The bar names the file that sounds and the pitch it sounds at.
describe('what the bar names', () => {
  const sub = () => screen.getByTestId('player-sub').textContent;
  const title = () => screen.queryByTestId('player-title')?.textContent ?? null;

  it('a chosen pitch other than the one playing applies from the next start, and the line says so', async () => {
    localQueue.addToQueue(file('a', { kammerton: pitch(440) }));
    const view = await showView(443);
    fireEvent.click(screen.getByTestId('queue-toggle'));
    await flush();
    fireEvent.click(screen.getAllByTestId('queue-row')[0]);
    await flush();
    expect(sub()).toBe('440.0 Hz → 443.0 Hz');

    view.rerender(<LocalMusicView effectiveHz={432} />);
    await flush();
    expect(sub()).toBe('440.0 Hz → 443.0 Hz · 432.0 Hz ab nächstem Start');
    // The queue names what a start would play at.
    expect(screen.getAllByTestId('queue-row')[0].textContent).toContain('440.0 Hz → 432.0 Hz');
    view.rerender(<LocalMusicView effectiveHz={443} />);
    await flush();
    expect(sub()).toBe('440.0 Hz → 443.0 Hz');

    view.rerender(<LocalMusicView effectiveHz={432} />);
    fireEvent.click(screen.getAllByTestId('queue-row')[0]);
    await flush();
    expect(playedArgs().map((args) => args.targetHz)).toEqual([443, 432]);
    expect(sub()).toBe('440.0 Hz → 432.0 Hz');

    // Stopped, the bar names the queue's entry at the pitch a start would take.
    view.rerender(<LocalMusicView effectiveHz={443} />);
    fireEvent.click(screen.getByTestId('player-stop'));
    await flush();
    expect(sub()).toBe('440.0 Hz → 443.0 Hz');
  });

  it('a file queued before its analysis and then played from its row names the pitch it plays from', async () => {
    folders['/music'] = [file('a')];
    measured['/music/a.flac'] = 430;
    await showView();
    await chooseFolder('/music');
    fireEvent.contextMenu(row('a'));
    await flush();
    fireEvent.click(screen.getByText('Zur Warteschlange'));
    fireEvent.click(row('a').querySelector('[data-testid="analyze"]')!);
    await flush();
    fireEvent.click(row('a'));
    await flush();
    expect(playedArgs()).toEqual([{ path: '/music/a.flac', sourceHz: 430, targetHz: 432 }]);
    expect(sub()).toBe('430.0 Hz → 432.0 Hz');
  });

  it('a file that plays keeps its bar and its stop when the queue is cleared', async () => {
    for (const name of ['a', 'b']) localQueue.addToQueue(file(name, { kammerton: pitch(430) }));
    await showView();
    fireEvent.click(screen.getByTestId('queue-toggle'));
    await flush();
    fireEvent.click(screen.getAllByTestId('queue-row')[0]);
    await flush();
    fireEvent.click(screen.getByTestId('queue-clear'));
    slot = at(12_000);
    await elapse(500);
    expect([title(), sub(), screen.getByTestId('player-time').textContent]).toEqual(['a', '430.0 Hz → 432.0 Hz', '0:12 / 3:00']);
    fireEvent.click(screen.getByTestId('player-stop'));
    await flush();
    expect(backend.callsOf('stop_local')).toHaveLength(1);
    expect(title()).toBeNull();
  });
});
