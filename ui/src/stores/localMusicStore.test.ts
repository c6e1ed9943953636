import { describe, expect, it, vi } from 'vitest';
import type { LocalTrack, PitchAnalysis } from '../records';
import { open } from '../shell/dialog';
import { elapse, flush } from '../testing/flush';
import { backend, type Call } from '../views/testing/fakeBackend';
import { aroundEachCase } from '../views/testing/libraryViewCase';
import { localFile as file } from '../views/testing/localFile';
import { analysisCache } from './analysisCache';
import { ANALYZED_STATUS_MS, LocalMusicStore, unretunedPlay } from './localMusicStore';
import { localQueue } from './queueStore';

vi.mock('../commands', async () => (await import('../views/testing/fakeBackend')).fakeCommands);
vi.mock('../shell/dialog', () => ({ open: vi.fn() }));

const pitch = (kammerton_hz: number): PitchAnalysis => ({
  kammerton_hz,
  offset_cents: 0,
  confidence: 0.874,
  n_pitches: 40,
  nearest_tuning: 'Verdi-Stimmung (432 Hz)',
});
const LOSSY = 'Lossy format (mp3) not supported — please re-rip as FLAC or WAV';

// The stand-in program: folders by path (each scan answers fresh records, as the program
// does) and measured pitches by file path; a file without one fails its analysis.
let folders: Record<string, LocalTrack[]>;
let measured: Record<string, number>;

function answerAnalysis(call: Call) {
  const hz = measured[String(call.args.path)];
  if (hz === undefined) call.reject(LOSSY);
  else call.resolve(pitch(hz));
}

aroundEachCase({
  clearStores: () => {
    localQueue.clear();
    unretunedPlay.set(null);
    analysisCache.clear();
    vi.mocked(open).mockReset();
  },
  standIn: () => {
    folders = {};
    measured = {};
    backend.respond('scan_local_directory', (call) => {
      const found = folders[String(call.args.path)];
      if (found) call.resolve(JSON.parse(JSON.stringify(found)));
      else call.reject('Directory not found');
    });
    backend.respond('analyze_local_track', answerAnalysis);
    backend.reply('play_local_track', null);
  },
});

let targetHz: number | null;
function makeStore(hz: number | null = 432): LocalMusicStore {
  targetHz = hz;
  return new LocalMusicStore(() => targetHz);
}

const pathOf = (name: string) => `/music/${name}.flac`;
const listed = (store: LocalMusicStore) => store.state.get().files.map((f) => f.path);
const latestAnalysis = (store: LocalMusicStore, name: string) => store.rows.record(pathOf(name))?.kammerton?.kammerton_hz ?? null;
const analysedPaths = () => backend.argsOf('analyze_local_track').map((args) => String(args.path));

async function choose(store: LocalMusicStore, folder: string | null) {
  vi.mocked(open).mockResolvedValueOnce(folder);
  void store.chooseMusicFolder();
  await flush();
}

// Every status text the store sets, in order.
function statuses(store: LocalMusicStore): string[] {
  const seen: string[] = [];
  store.state.subscribe(() => {
    const { status } = store.state.get();
    if (seen[seen.length - 1] !== status) seen.push(status);
  });
  return seen;
}

describe('folder choice and scan', () => {
  it('lists the folder with the cached analyses merged in, and counts the files without one', async () => {
    folders['/music'] = [file('a'), file('b'), file('c')];
    analysisCache.set(pathOf('b'), pitch(432.14));
    const store = makeStore();
    await choose(store, '/music');
    expect(open).toHaveBeenCalledWith({ directory: true, multiple: false, title: 'Musikordner wählen' });
    expect(backend.argsOf('scan_local_directory')).toEqual([{ path: '/music' }]);
    expect(listed(store)).toEqual(['a', 'b', 'c'].map(pathOf));
    expect(['a', 'b', 'c'].map((name) => latestAnalysis(store, name))).toEqual([null, 432.14, null]);
    expect(store.state.get()).toMatchObject({ scanning: false, unanalysed: 2, analysing: false });
  });

  it('does nothing on a cancelled choice, logs a refused dialog and a failed scan, and keeps the list', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = [file('a')];
    const store = makeStore();
    await choose(store, null);
    expect(backend.callsOf('scan_local_directory')).toHaveLength(0);

    await choose(store, '/music');
    await choose(store, '/gone');
    expect(log).toHaveBeenCalledWith('Scan:', 'Directory not found');
    vi.mocked(open).mockRejectedValueOnce('dialog refused');
    await store.chooseMusicFolder();
    expect(log).toHaveBeenCalledWith('Folder dialog:', 'dialog refused');
    expect(listed(store)).toEqual([pathOf('a')]);
    expect(store.state.get().scanning).toBe(false);
  });

  it('lets only the latest of two overlapping scans replace the list, and clears the flag when it ends', async () => {
    backend.hold('scan_local_directory');
    const store = makeStore();
    await choose(store, '/one');
    await choose(store, '/two');
    expect(store.state.get().scanning).toBe(true);
    const [one, two] = backend.open('scan_local_directory');

    two.resolve([file('new')]);
    await flush();
    expect(store.state.get().scanning).toBe(false);
    one.resolve([file('old')]);
    await flush();
    expect(listed(store)).toEqual([pathOf('new')]);
  });
});

describe('analysis', () => {
  it('writes each result into the list standing when it ends, by path, and always into the cache', async () => {
    folders['/one'] = [file('x'), file('y')];
    folders['/two'] = [file('x'), file('z')];
    backend.hold('analyze_local_track');
    const store = makeStore();
    await choose(store, '/one');
    void store.analyzeLocalFile(store.rows.record(pathOf('x'))!);
    void store.analyzeLocalFile(store.rows.record(pathOf('y'))!);
    await flush();
    expect(['x', 'y'].map((name) => store.rows.has('analysing', pathOf(name)))).toEqual([true, true]);
    expect(store.state.get().analysing).toBe(true);

    await choose(store, '/two');
    const [x, y] = backend.open('analyze_local_track');
    x.resolve(pitch(440));
    y.resolve(pitch(415.3));
    await flush();

    expect(analysisCache.get(pathOf('x'))?.kammerton_hz).toBe(440);
    expect(analysisCache.get(pathOf('y'))?.kammerton_hz).toBe(415.3);
    expect(listed(store)).toEqual([pathOf('x'), pathOf('z')]);
    expect([latestAnalysis(store, 'x'), latestAnalysis(store, 'z')]).toEqual([440, null]);
    expect(store.state.get()).toMatchObject({ analysing: false, unanalysed: 1 });
    expect(store.rows.has('analysing', pathOf('x'))).toBe(false);
  });

  it('"Alle analysieren" goes through the whole list one file at a time, numbered by position', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const names = Array.from({ length: 10 }, (_, i) => `f${i}`);
    folders['/music'] = names.map((name) => file(name));
    for (const name of names.slice(0, 3)) analysisCache.set(pathOf(name), pitch(432));
    for (const name of names) if (name !== 'f5') measured[pathOf(name)] = 430;
    backend.hold('analyze_local_track');
    const store = makeStore();
    await choose(store, '/music');
    const seen = statuses(store);

    void store.analyzeAllFiles();
    void store.analyzeAllFiles();
    await flush();
    for (let step = 0; step < 7; step++) {
      expect(store.state.get().analysing).toBe(true);
      answerAnalysis(backend.only('analyze_local_track'));
      await flush();
    }
    const closing = '6 analysiert, 1 fehlgeschlagen';
    expect(seen).toEqual(['Analysiere...', ...[4, 5, 6, 7, 8, 9, 10].map((at) => `Analysiere ${at}/10...`), closing]);
    expect(analysedPaths()).toEqual(names.slice(3).map(pathOf));
    expect(log).toHaveBeenCalledWith('Analyze:', LOSSY);
    // The failed file is counted apart, keeps its reason, and "Alle analysieren" stays.
    expect(names.map((name) => store.failureOf(pathOf(name)))).toEqual(names.map((name) => (name === 'f5' ? LOSSY : null)));
    expect(store.state.get()).toMatchObject({ analysing: false, unanalysed: 1 });
    await elapse(ANALYZED_STATUS_MS - 1);
    expect(store.state.get().status).toBe(closing);
    await elapse(1);
    expect(store.state.get().status).toBe('');
  });

  it('counts every failure, as damaged files give them, and keeps each one\'s own text', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    // Random bytes, a header alone, an empty file, a file cut off; and an answer that
    // names no pitch.
    const failures: Record<string, string> = {
      noise: 'Not enough audio data for analysis',
      header: 'Not enough audio data for analysis',
      empty: 'Probe error: end of file',
      cut: 'Decode error: Invalid data found when processing input',
    };
    folders['/music'] = [...Object.keys(failures), 'nopitch'].map((name) => file(name));
    backend.respond('analyze_local_track', (call) => {
      const name = String(call.args.path).slice(7, -5);
      if (name === 'nopitch') call.resolve({ ...pitch(0), kammerton_hz: null });
      else call.reject(failures[name]);
    });
    const store = makeStore();
    await choose(store, '/music');
    await store.analyzeAllFiles();
    expect(analysedPaths()).toHaveLength(5);
    expect(store.state.get()).toMatchObject({ status: '0 analysiert, 5 fehlgeschlagen', unanalysed: 5 });
    expect(Object.keys(failures).map((name) => store.failureOf(pathOf(name)))).toEqual(Object.values(failures));
    expect(store.failureOf(pathOf('nopitch'))).toBe('Kein Kammerton ermittelt');
    expect(analysisCache.has(pathOf('nopitch'))).toBe(false);
    expect(log).toHaveBeenCalledTimes(4);
  });

  it('keeps a failure until the file is analysed or a folder is scanned anew, and only for a listed file', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = [file('a'), file('b')];
    folders['/other'] = [file('b')];
    backend.hold('analyze_local_track');
    const store = makeStore();
    await choose(store, '/music');
    const a = store.rows.record(pathOf('a'))!;
    void store.analyzeLocalFile(a);
    await flush();
    backend.only('analyze_local_track').reject(LOSSY);
    await flush();
    expect(store.failureOf(pathOf('a'))).toBe(LOSSY);

    // A second try keeps the reason shown until it ends, then replaces it.
    void store.analyzeLocalFile(a);
    await flush();
    expect(store.failureOf(pathOf('a'))).toBe(LOSSY);
    backend.only('analyze_local_track').reject('Probe error: end of file');
    await flush();
    expect(store.failureOf(pathOf('a'))).toBe('Probe error: end of file');
    void store.analyzeLocalFile(a);
    await flush();
    backend.only('analyze_local_track').resolve(pitch(431));
    await flush();
    expect(store.failureOf(pathOf('a'))).toBeNull();
    expect(latestAnalysis(store, 'a')).toBe(431);

    // b fails after another folder was chosen: a failure of a file listed no more, or
    // of one before the new scan, stays nowhere.
    void store.analyzeLocalFile(store.rows.record(pathOf('b'))!);
    void store.analyzeLocalFile(a);
    await flush();
    const [forB, forA] = backend.open('analyze_local_track');
    forB.reject(LOSSY);
    await flush();
    await choose(store, '/other');
    expect(store.failureOf(pathOf('b'))).toBeNull();
    forA.reject(LOSSY);
    await flush();
    expect([store.failureOf(pathOf('a')), store.failureOf(pathOf('b'))]).toEqual([null, null]);
  });

  it('goes on after the view was left: the cache gets every result, and no timer is left', async () => {
    folders['/music'] = [file('a'), file('b')];
    measured[pathOf('a')] = 430;
    measured[pathOf('b')] = 431;
    backend.hold('analyze_local_track');
    const store = makeStore();
    await choose(store, '/music');
    void store.analyzeAllFiles();
    await flush();
    store.leave();
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect([analysisCache.get(pathOf('a'))?.kammerton_hz, analysisCache.get(pathOf('b'))?.kammerton_hz]).toEqual([430, 431]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('play', () => {
  const play = (store: LocalMusicStore, track: LocalTrack, isLatest = () => true, clearPosition = () => {}) =>
    store.play(track, clearPosition, isLatest, () => {});

  type Case = {
    name: string;
    // Sets the stage; answers the record to play.
    stage: (store: LocalMusicStore) => Promise<LocalTrack>;
    sourceHz: number | null;
    analysed: string[];
  };
  const cases: Case[] = [
    {
      name: "the record's own analysis comes first",
      stage: async () => {
        analysisCache.set(pathOf('a'), pitch(430));
        return file('a', { kammerton: pitch(440.1) });
      },
      sourceHz: 440.1,
      analysed: [],
    },
    {
      name: 'then the cached one, for a file outside the list',
      stage: async () => {
        analysisCache.set(pathOf('a'), pitch(430));
        return file('a');
      },
      sourceHz: 430,
      analysed: [],
    },
    {
      name: 'then one made now for a file of the list',
      stage: async (store) => {
        folders['/music'] = [file('a')];
        measured[pathOf('a')] = 428.7;
        await choose(store, '/music');
        return store.rows.record(pathOf('a'))!;
      },
      sourceHz: 428.7,
      analysed: [pathOf('a')],
    },
    {
      name: 'a failed analysis plays without a pitch change',
      stage: async (store) => {
        folders['/music'] = [file('a')];
        await choose(store, '/music');
        return store.rows.record(pathOf('a'))!;
      },
      sourceHz: null,
      analysed: [pathOf('a')],
    },
    {
      name: 'a file outside the list without one plays without a pitch change, unanalysed',
      stage: async () => file('a'),
      sourceHz: null,
      analysed: [],
    },
  ];

  it.each(cases)('$name', async ({ stage, sourceHz, analysed }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = makeStore();
    const track = await stage(store);
    const clearPosition = vi.fn();
    expect(await play(store, track, () => true, clearPosition)).toBeNull();
    expect(backend.argsOf('play_local_track')).toEqual([{ path: pathOf('a'), sourceHz, targetHz: 432 }]);
    expect(analysedPaths()).toEqual(analysed);
    expect(clearPosition).toHaveBeenCalledTimes(1);
    // The played record now carries what it was played from; a play as recorded is told.
    expect(track.kammerton?.kammerton_hz ?? null).toBe(sourceHz);
    expect(unretunedPlay.get()).toBe(sourceHz === null ? pathOf('a') : null);
    expect(store.state.get().status).toBe('');
  });

  it('tells only of the latest play sent whether it plays as recorded', async () => {
    const store = makeStore();
    await play(store, file('a'));
    expect(unretunedPlay.get()).toBe(pathOf('a'));
    await play(store, file('b'), () => false);
    expect(unretunedPlay.get()).toBe(pathOf('a'));
    await play(store, file('b', { kammerton: pitch(431) }));
    expect(unretunedPlay.get()).toBeNull();
  });

  it('shows "Analysiere..." while it waits for the analysis, and sends the pitch chosen by then', async () => {
    folders['/music'] = [file('a')];
    measured[pathOf('a')] = 428.7;
    backend.hold('analyze_local_track');
    const store = makeStore(null);
    await choose(store, '/music');
    const sent: (number | null)[] = [];
    const playing = store.play(store.rows.record(pathOf('a'))!, () => {}, () => true, (hz) => sent.push(hz));
    await flush();
    expect(store.state.get().status).toBe('Analysiere...');
    targetHz = 440;
    answerAnalysis(backend.only('analyze_local_track'));
    await playing;
    expect(store.state.get().status).toBe('');
    expect(backend.argsOf('play_local_track')).toEqual([{ path: pathOf('a'), sourceHz: 428.7, targetHz: 440 }]);
    // The bar's pitch line names the pitch the play was sent with.
    expect(sent).toEqual([440]);
  });

  it('sends nothing once a newer play or stop came while it analysed, and answers a failed play with its text', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    folders['/music'] = [file('a')];
    measured[pathOf('a')] = 430;
    const store = makeStore();
    await choose(store, '/music');
    const clearPosition = vi.fn();
    expect(await play(store, store.rows.record(pathOf('a'))!, () => false, clearPosition)).toBeNull();
    expect(backend.callsOf('play_local_track')).toHaveLength(0);
    expect(clearPosition).not.toHaveBeenCalled();

    backend.fail('play_local_track', 'Decode: no audio in the file');
    expect(await play(store, store.rows.record(pathOf('a'))!)).toBe('Decode: no audio in the file');
    expect(log).toHaveBeenCalledWith('Local play:', 'Decode: no audio in the file');
  });

  it('while "Alle analysieren" runs, keeps its progress and analyses every file once', async () => {
    folders['/music'] = [file('a'), file('b'), file('c')];
    for (const name of ['a', 'b', 'c']) measured[pathOf(name)] = 430;
    backend.hold('analyze_local_track');
    const store = makeStore();
    await choose(store, '/music');
    void store.analyzeAllFiles();
    await flush();

    // The file under analysis: the play waits for that analysis.
    void play(store, store.rows.record(pathOf('a'))!);
    await flush();
    expect(store.state.get().status).toBe('Analysiere 1/3...');
    answerAnalysis(backend.only('analyze_local_track'));
    await flush();
    expect(backend.argsOf('play_local_track')).toEqual([{ path: pathOf('a'), sourceHz: 430, targetHz: 432 }]);
    expect(store.state.get().status).toBe('Analysiere 2/3...');

    // A file further on: the run, reaching it, waits for the play's analysis.
    void play(store, store.rows.record(pathOf('c'))!);
    await flush();
    expect(store.state.get().status).toBe('Analysiere 2/3...');
    expect(store.rows.has('analysing', pathOf('c'))).toBe(true);
    const [forB, forC] = backend.open('analyze_local_track');
    answerAnalysis(forB);
    await flush();
    expect(store.state.get().status).toBe('Analysiere 3/3...');
    expect(backend.open('analyze_local_track')).toEqual([forC]);
    answerAnalysis(forC);
    await flush();

    expect(analysedPaths()).toEqual(['a', 'b', 'c'].map(pathOf));
    expect(backend.argsOf('play_local_track').map((args) => args.path)).toEqual([pathOf('a'), pathOf('c')]);
    expect(store.state.get().status).toBe('3 analysiert');
  });
});
