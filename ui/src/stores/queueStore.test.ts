import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextFrame } from '../testing/flush';
import { loadQueueState, queuePlayNext, QueueStore, type QueueState } from './queueStore';
import type { LocalTrack, OnDemandTrack } from '../records';

type Track = { track_id: string; title: string };
const KEY = 'test-queue';

const t = (id: string, title = id.toUpperCase()): Track => ({ track_id: id, title });
const ids = (state: QueueState<Track>) => state.tracks.map((r) => r.track_id).join('');

// A queue loaded from storage holding the tracks named by the letters of `order`.
function queueOf(order: string, currentIndex: number) {
  localStorage.setItem(KEY, JSON.stringify({ tracks: [...order].map((id) => t(id)), currentIndex }));
  const queue = new QueueStore<Track>(KEY, 'track_id');
  const published: QueueState<Track>[] = [];
  queue.subscribe((s) => published.push(s));
  return { queue, published };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('QueueStore operations', () => {
  type Case = {
    name: string;
    start: [string, number];
    op: (q: QueueStore<Track>) => Track | null | void;
    want: [string, number] | 'unchanged';
    result?: string | null;
  };
  const cases: Case[] = [
    { name: 'playNow on an empty queue', start: ['', -1], op: (q) => q.playNow(t('z')), want: ['z', 0], result: 'z' },
    { name: 'playNow inserts after the current track', start: ['abxyw', 2], op: (q) => q.playNow(t('z')), want: ['abxzyw', 3], result: 'z' },
    { name: 'playNow without a current track inserts at the front', start: ['ab', -1], op: (q) => q.playNow(t('z')), want: ['zab', 0], result: 'z' },
    { name: 'playNow of a queued track only makes it current', start: ['abx', 0], op: (q) => q.playNow(t('x')), want: ['abx', 2], result: 'x' },
    { name: 'addToQueue appends', start: ['ab', 0], op: (q) => q.addToQueue(t('z')), want: ['abz', 0] },
    { name: 'addToQueue of a queued track', start: ['ab', 0], op: (q) => q.addToQueue(t('a')), want: 'unchanged' },
    { name: 'removeAt the current track', start: ['abx', 1], op: (q) => q.removeAt(1), want: ['ax', 1] },
    { name: 'removeAt the current last track', start: ['abx', 2], op: (q) => q.removeAt(2), want: ['ab', 1] },
    { name: 'removeAt the only track', start: ['a', 0], op: (q) => q.removeAt(0), want: ['', -1] },
    { name: 'removeAt before the current track', start: ['abx', 2], op: (q) => q.removeAt(0), want: ['bx', 1] },
    { name: 'removeAt after the current track', start: ['abx', 0], op: (q) => q.removeAt(2), want: ['ab', 0] },
    { name: 'removeAt past the end', start: ['abx', 1], op: (q) => q.removeAt(3), want: 'unchanged' },
    { name: 'removeAt a negative index', start: ['abx', 1], op: (q) => q.removeAt(-1), want: 'unchanged' },
    { name: 'removeAt a fraction', start: ['abx', 1], op: (q) => q.removeAt(0.5), want: 'unchanged' },
    { name: 'move forward over the current track', start: ['abxy', 1], op: (q) => q.move(0, 2), want: ['bxay', 0] },
    { name: 'move back over the current track', start: ['abxy', 1], op: (q) => q.move(3, 1), want: ['aybx', 2] },
    { name: 'move the current track', start: ['abxy', 1], op: (q) => q.move(1, 3), want: ['axyb', 3] },
    { name: 'move beyond the end goes to the end', start: ['abxy', 0], op: (q) => q.move(0, 9), want: ['bxya', 3] },
    { name: 'move to the same place', start: ['abxy', 1], op: (q) => q.move(2, 2), want: 'unchanged' },
    { name: 'move from past the end', start: ['abxy', 1], op: (q) => q.move(4, 0), want: 'unchanged' },
    { name: 'move to a negative index', start: ['abxy', 1], op: (q) => q.move(2, -1), want: 'unchanged' },
    { name: 'next from none', start: ['ab', -1], op: (q) => q.next(), want: ['ab', 0], result: 'a' },
    { name: 'next at the last track', start: ['ab', 1], op: (q) => q.next(), want: 'unchanged', result: null },
    { name: 'prev', start: ['ab', 1], op: (q) => q.prev(), want: ['ab', 0], result: 'a' },
    { name: 'prev at the first track', start: ['ab', 0], op: (q) => q.prev(), want: 'unchanged', result: null },
    { name: 'clear', start: ['ab', 1], op: (q) => q.clear(), want: ['', -1] },
  ];

  it.each(cases)('$name', ({ start, op, want, result }) => {
    const { queue, published } = queueOf(...start);
    const before = localStorage.getItem(KEY);
    const answer = op(queue);
    if (result !== undefined) expect(answer === null ? null : (answer as Track).track_id).toBe(result);
    if (want === 'unchanged') {
      expect([ids(queue.getState()), queue.getState().currentIndex]).toEqual(start);
      expect(published).toHaveLength(0);
      expect(localStorage.getItem(KEY)).toBe(before);
      return;
    }
    const state = queue.getState();
    expect([ids(state), state.currentIndex]).toEqual(want);
    expect(published).toEqual([state]);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(state);
  });

  it('keeps the queued record when playNow gets another record of the same track', () => {
    const { queue } = queueOf('ab', -1);
    expect(queue.playNow({ track_id: 'b', title: 'other' }).title).toBe('B');
    expect(queue.getCurrent()).toEqual(t('b'));
  });

  it('publishes a new state value and list each time, sharing the records', () => {
    const { queue } = queueOf('ab', 0);
    const before = queue.getState();
    queue.next();
    const after = queue.getState();
    expect(after).not.toBe(before);
    expect(after.tracks).not.toBe(before.tracks);
    expect(after.tracks[0]).toBe(before.tracks[0]);
    expect(before).toEqual({ tracks: [t('a'), t('b')], currentIndex: 0 });
  });

  it('tells listeners in subscription order until they unsubscribe', () => {
    const queue = new QueueStore<Track>(KEY, 'track_id');
    const calls: string[] = [];
    const stopFirst = queue.subscribe(() => calls.push('first'));
    queue.subscribe(() => {
      calls.push('second');
      stopFirst();
    });
    queue.subscribe(() => calls.push('third'));
    queue.addToQueue(t('a'));
    queue.addToQueue(t('b'));
    expect(calls).toEqual(['first', 'second', 'third', 'second', 'third']);
  });

  it('goes on in memory when storage refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const queue = new QueueStore<Track>(KEY, 'track_id');
    queue.playNow(t('a'));
    expect(queue.getCurrent()).toEqual(t('a'));
  });
});

describe('the stored text', () => {
  type Named = { track_id: string; title: string; kammerton?: { hz: number } | null };
  // The characters JSON.stringify makes from now on.
  let made = 0;
  const countMade = () => {
    const real = JSON.stringify;
    vi.spyOn(JSON, 'stringify').mockImplementation(((value: unknown) => {
      const text = real(value);
      made += text?.length ?? 0;
      return text;
    }) as typeof JSON.stringify);
  };
  beforeEach(() => (made = 0));

  it('is what JSON.stringify writes, names beyond Latin-1 escaped, at every change', () => {
    const queue = new QueueStore<Named>(KEY, 'track_id');
    const names = ['Bourrée', 'Чайковский', '交響曲', '🎻 Geige', 'a "quoted" \\ name'];
    names.forEach((title, at) => queue.addToQueue({ track_id: `t${at}`, title, kammerton: at % 2 ? { hz: 432 } : null }));
    queue.next();
    queue.move(4, 0);
    queue.removeAt(2);
    const text = localStorage.getItem(KEY)!;
    expect(JSON.parse(text)).toEqual(queue.getState());
    expect(text).toBe(JSON.stringify(queue.getState()).replace(/[\u0100-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`));
    expect([...text].every((c) => c.charCodeAt(0) <= 0xff)).toBe(true);
  });

  it("makes each record's text once however long the queue grows", () => {
    const queue = new QueueStore<Named>(KEY, 'track_id');
    countMade();
    for (let at = 0; at < 200; at++) queue.addToQueue({ track_id: `t${at}`, title: `Titel ${at}` });
    queue.next();
    queue.move(10, 0);
    // Each record once, not the whole queue at each change (200 times as much).
    expect(made).toBeLessThan(2 * localStorage.getItem(KEY)!.length);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(queue.getState());
  });

  it("makes a record's text anew once a field of it was set anew", () => {
    const queue = new QueueStore<Named>(KEY, 'track_id');
    const file: Named = { track_id: 'a', title: 'A', kammerton: null };
    queue.addToQueue(file);
    queue.addToQueue({ track_id: 'b', title: 'B' });
    // As a play gives a queued file the analysis it made.
    file.kammerton = { hz: 435 };
    queue.next();
    expect(JSON.parse(localStorage.getItem(KEY)!).tracks[0]).toEqual({ track_id: 'a', title: 'A', kammerton: { hz: 435 } });
  });
});

describe('a queue that writes after the frame', () => {
  const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');

  it('writes once after the next frame for the changes until then, the listeners told at once', async () => {
    const queue = new QueueStore<Track>(KEY, 'track_id', undefined, { afterFrame: true });
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const published: QueueState<Track>[] = [];
    queue.subscribe((s) => published.push(s));
    queue.addToQueue(t('a'));
    queue.addToQueue(t('b'));
    queue.next();
    expect(published).toHaveLength(3);
    expect(stored()).toBeNull();
    await nextFrame();
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored()).toEqual({ tracks: [t('a'), t('b')], currentIndex: 0 });
    queue.addToQueue(t('c'));
    await nextFrame();
    expect(setItem).toHaveBeenCalledTimes(2);
    expect(stored().tracks).toHaveLength(3);
  });

  it('writes at once when flushed, and while the page is hidden', async () => {
    const queue = new QueueStore<Track>(KEY, 'track_id', undefined, { afterFrame: true });
    queue.addToQueue(t('a'));
    queue.flush();
    expect(stored()).toEqual({ tracks: [t('a')], currentIndex: -1 });
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    queue.addToQueue(t('b'));
    expect(stored().tracks).toEqual([t('a'), t('b')]);
    visibility.mockRestore();
    await nextFrame();
    expect(stored().tracks).toEqual([t('a'), t('b')]);
  });

  it('the page-wide queues write what waits when the page is hidden or closed', async () => {
    vi.resetModules();
    const { localQueue, onDemandQueue } = await import('./queueStore');
    onDemandQueue.addToQueue({ track_id: 'x', title: 'X' } as OnDemandTrack);
    localQueue.addToQueue({ path: '/m/a.flac', filename: 'a.flac', kammerton: null } as unknown as LocalTrack);
    expect(localStorage.getItem('orvanta-lumirel-ondemand-queue')).toBeNull();
    window.dispatchEvent(new Event('pagehide'));
    expect(JSON.parse(localStorage.getItem('orvanta-lumirel-ondemand-queue')!).tracks).toEqual([{ track_id: 'x', title: 'X' }]);
    expect(JSON.parse(localStorage.getItem('orvanta-lumirel-local-queue')!).tracks).toHaveLength(1);
    localQueue.addToQueue({ path: '/m/b.flac', filename: 'b.flac', kammerton: null } as unknown as LocalTrack);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    visibility.mockRestore();
    expect(JSON.parse(localStorage.getItem('orvanta-lumirel-local-queue')!).tracks).toHaveLength(2);
  });
});

describe('queuePlayNext', () => {
  it.each([
    ['a new track goes after the current one', 'abxy', 1, 'z', 'abzxy', 1],
    ['without a current track it goes to the front', 'abxy', -1, 'z', 'zabxy', -1],
    ['a queued later track moves up', 'abxy', 0, 'y', 'aybx', 0],
    ['the current track stays', 'abxy', 1, 'b', 'abxy', 1],
    ['the track after the current one stays', 'abxy', 1, 'x', 'abxy', 1],
    ['a track before the current one stays', 'abxy', 2, 'a', 'abxy', 2],
    ['on an empty queue it is queued, not current', '', -1, 'z', 'z', -1],
  ])('%s', (_name, order, c, id, wantOrder, wantIndex) => {
    const { queue } = queueOf(order, c);
    queuePlayNext(queue, t(id));
    expect([ids(queue.getState()), queue.getState().currentIndex]).toEqual([wantOrder, wantIndex]);
  });
});

describe('loading a stored queue', () => {
  const read = (entry: Record<string, unknown>) => entry as Track;
  const a = t('a');
  const b = t('b');
  it.each([
    ['nothing stored', undefined, [], -1],
    ['a sound queue', { tracks: [a, b], currentIndex: 1 }, [a, b], 1],
    ['no currentIndex', { tracks: [a, b] }, [a, b], -1],
    ['a null currentIndex', { tracks: [a], currentIndex: null }, [a], -1],
    ['a currentIndex past the end', { tracks: [a, b], currentIndex: 2 }, [a, b], -1],
    ['a currentIndex below -1', { tracks: [a, b], currentIndex: -2 }, [a, b], -1],
    ['a fractional currentIndex', { tracks: [a, b], currentIndex: 0.5 }, [a, b], -1],
    ['a text currentIndex', { tracks: [a, b], currentIndex: '1' }, [a, b], -1],
    // The current track stays current where entries before it are dropped.
    ['a current track after a dropped entry', { tracks: [null, a, b], currentIndex: 1 }, [a, b], 0],
    ['a current track after several dropped entries', { tracks: [a, 7, { title: 'x' }, b], currentIndex: 3 }, [a, b], 1],
    ['a dropped current entry', { tracks: [a, null, b], currentIndex: 1 }, [a, b], -1],
    ['a current later duplicate: its track stays current', { tracks: [a, b, { track_id: 'a', title: 'again' }], currentIndex: 2 }, [a, b], 0],
    ['tracks that are no array', { tracks: { 0: a }, currentIndex: 0 }, [], -1],
    ['an array instead of an object', [a, b], [], -1],
    ['a number', 42, [], -1],
    ['null', null, [], -1],
    ['entries that are no records', { tracks: [null, 'a', 3, [a], a], currentIndex: 4 }, [a], 0],
    ['entries without a text identity', { tracks: [{ title: 'x' }, { track_id: 5 }, { track_id: null }, b], currentIndex: 3 }, [b], 0],
    ['later duplicates', { tracks: [a, b, { track_id: 'a', title: 'again' }], currentIndex: 1 }, [a, b], 1],
  ])('%s', (_name, stored, tracks, currentIndex) => {
    expect(loadQueueState(stored, 'track_id', read)).toEqual({ tracks, currentIndex });
  });

  it.each([
    ['text that is no JSON', '{"tracks": [', []],
    ['a sound queue', JSON.stringify({ tracks: [a], currentIndex: 0 }), [a]],
  ])('from storage: %s', (_name, text, tracks) => {
    localStorage.setItem(KEY, text);
    expect(new QueueStore<Track>(KEY, 'track_id').getState().tracks).toEqual(tracks);
  });

  it('loads the empty queue when storage cannot be read, and the next change overwrites it', () => {
    localStorage.setItem(KEY, 'not json');
    const queue = new QueueStore<Track>(KEY, 'track_id');
    queue.addToQueue(a);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ tracks: [a], currentIndex: -1 });

    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(new QueueStore<Track>(KEY, 'track_id').getState()).toEqual({ tracks: [], currentIndex: -1 });
  });
});

describe('the page-wide queues', () => {
  beforeEach(() => vi.resetModules());

  it('load their own keys by their own identities, and stored files keep only a usable analysis', async () => {
    const analysis = { kammerton_hz: 431.2, offset_cents: 0, confidence: 0.9, n_pitches: 40, nearest_tuning: 'x' };
    localStorage.setItem('orvanta-lumirel-ondemand-queue', JSON.stringify({ tracks: [t('a'), t('a')], currentIndex: 0 }));
    localStorage.setItem(
      'orvanta-lumirel-local-queue',
      JSON.stringify({
        tracks: [
          { path: '/m/a.flac', kammerton: analysis },
          { path: '/m/b.flac', kammerton: { ...analysis, kammerton_hz: null } },
          { path: '/m/c.flac', kammerton: 'broken' },
          { track_id: 'no path' },
        ],
        currentIndex: 2,
      }),
    );
    const { onDemandQueue, localQueue } = await import('./queueStore');
    expect(onDemandQueue.getState()).toEqual({ tracks: [t('a')], currentIndex: 0 });
    expect(localQueue.getState()).toEqual({
      tracks: [
        { path: '/m/a.flac', kammerton: analysis },
        { path: '/m/b.flac', kammerton: null },
        { path: '/m/c.flac', kammerton: null },
      ],
      currentIndex: 2,
    });
  });
});
