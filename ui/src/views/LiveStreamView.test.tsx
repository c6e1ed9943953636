import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { takePlaybackFailure } from '../player/playbackFailures';
import { liveStream } from '../stores/liveStream';
import { flush } from '../testing/flush';
import { fake, type Deferred } from '../testing/fakeBridge';
import { LiveStreamView } from './LiveStreamView';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const button = () => screen.getByRole('button');
const status = () => screen.getByRole('status').textContent;
const below = () => button().nextElementSibling!.textContent;

// Shows the view and waits until its subscription is made; returns the callback id the
// songs are delivered to.
async function shown() {
  const view = render(<LiveStreamView />);
  await waitFor(() => expect(fake.names()).toContain('plugin:event|listen'));
  const [{ handler }] = fake.argsOf('plugin:event|listen') as { handler: number }[];
  await flush();
  return { view, song: (artist: string, title: string) => act(() => fake.deliver(handler, { artist, title })) };
}

beforeEach(() => {
  liveStream.state.set({ phase: 'idle', status: 'Bereit', song: null });
  fake.reset();
  fake.answer('plugin:event|listen', 5);
  fake.answer('plugin:event|unlisten', null);
});
afterEach(() => vi.restoreAllMocks());

describe('LiveStreamView', () => {
  it('subscribes to "now-playing" and calls nothing else when shown', async () => {
    await shown();
    expect(fake.names()).toEqual(['plugin:event|listen']);
    expect(fake.argsOf('plugin:event|listen')).toEqual([{ event: 'now-playing', handler: expect.any(Number) }]);
    expect([status(), button().textContent, below()]).toEqual(['Bereit', '▶', 'Fertig gestimmt vom Server']);
    expect(screen.getByText('Gestimmt nach dem Klang des Tages')).toBeTruthy();
  });

  it('connects, asks once for the song on air and follows the feed; a title with markup is text', async () => {
    const starts = fake.hold('play_stream');
    fake.answer('get_now_playing', { artist: 'Ayla', title: '<b>Licht</b>' });
    const { song } = await shown();
    fireEvent.click(button());
    await flush();
    expect([status(), button().textContent]).toEqual(['Verbinde...', '▶']);

    starts[0].resolve(null);
    await flush();
    expect([status(), button().textContent, below()]).toEqual(['Verbunden', '❚❚', '<b>Licht</b>Ayla']);
    expect(screen.getByRole('button').parentElement!.querySelector('b')).toBeNull();
    expect(fake.names().filter((n) => n === 'get_now_playing')).toHaveLength(1);

    await song('Bo', 'Nacht');
    expect(below()).toBe('NachtBo');
  });

  it('keeps a song that arrives while connecting and shows it once connected', async () => {
    const starts = fake.hold('play_stream');
    fake.answer('get_now_playing', null);
    const { song } = await shown();
    fireEvent.click(button());
    await song('Ayla', 'Licht');
    expect(below()).toBe('Fertig gestimmt vom Server');
    starts[0].resolve(null);
    await flush();
    expect(below()).toBe('LichtAyla');
  });

  it('shows "Fertig gestimmt vom Server" while connected without a song, also when the query fails', async () => {
    fake.answer('play_stream', null);
    fake.fail('get_now_playing', 'busy');
    await shown();
    fireEvent.click(button());
    await flush();
    expect([status(), below()]).toEqual(['Verbunden', 'Fertig gestimmt vom Server']);
  });

  it('shows a failed start after "Fehler: " and starts again on the next press', async () => {
    fake.fail('play_stream', 'Initial buffering timeout');
    await shown();
    fireEvent.click(button());
    await flush();
    expect([status(), button().textContent, fake.names().includes('get_now_playing')]).toEqual([
      'Fehler: Initial buffering timeout',
      '▶',
      false,
    ]);
    fake.answer('play_stream', null);
    fake.answer('get_now_playing', null);
    fireEvent.click(button());
    await flush();
    expect(status()).toBe('Verbunden');
  });

  it.each([
    ['succeeds', () => fake.answer('stop_stream', null), false],
    ['fails', () => fake.fail('stop_stream', 'stop failed'), true],
  ])('returns to "Bereit" and drops the song when the stop %s', async (_name, arrange, logged) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('play_stream', null);
    fake.answer('get_now_playing', { artist: 'Ayla', title: 'Licht' });
    await shown();
    fireEvent.click(button());
    await flush();
    arrange();
    fireEvent.click(button());
    await flush();
    expect([status(), button().textContent, below()]).toEqual(['Bereit', '▶', 'Fertig gestimmt vom Server']);
    expect(log.mock.calls).toEqual(logged ? [['stop failed']] : []);
  });

  // Two presses while "Verbinde..." stands: whatever order the answers come in, the
  // second press decides.
  it.each([
    ['first ok late, second failed', [1, 0], ['fail', 'ok'], 'Fehler: Stream stopped during buffering', '▶'],
    ['first failed late, second ok', [1, 0], ['ok', 'fail'], 'Verbunden', '❚❚'],
    ['first ok, second failed late', [0, 1], ['ok', 'fail'], 'Fehler: Stream stopped during buffering', '▶'],
  ] as const)('%s', async (_name, order, outcomes, wantStatus, wantLabel) => {
    const starts = fake.hold('play_stream');
    fake.answer('get_now_playing', null);
    await shown();
    fireEvent.click(button());
    fireEvent.click(button());
    await flush();
    expect(starts).toHaveLength(2);
    const settle = (d: Deferred, outcome: string) =>
      outcome === 'ok' ? d.resolve(null) : d.reject('Stream stopped during buffering');
    for (let k = 0; k < 2; k++) {
      settle(starts[order[k]], outcomes[k]);
      await flush();
    }
    expect([status(), button().textContent]).toEqual([wantStatus, wantLabel]);
  });

  it('ends the subscription when left, also when it is confirmed only afterwards', async () => {
    const first = await shown();
    first.view.unmount();
    await waitFor(() => expect(fake.argsOf('plugin:event|unlisten')).toEqual([{ event: 'now-playing', eventId: 5 }]));

    fake.reset();
    const confirmations = fake.hold('plugin:event|listen');
    fake.answer('plugin:event|unlisten', null);
    const late = render(<LiveStreamView />);
    await waitFor(() => expect(confirmations).toHaveLength(1));
    late.unmount();
    confirmations[0].resolve(9);
    await waitFor(() => expect(fake.argsOf('plugin:event|unlisten')).toEqual([{ event: 'now-playing', eventId: 9 }]));
    const [{ handler }] = fake.argsOf('plugin:event|listen') as { handler: number }[];
    expect(fake.hasCallback(handler)).toBe(false);
  });

  describe('a sound device lost while the stream plays', () => {
    const LOST = 'Device error: Padding: ALSA returned an error: Input/output error (0x88890004)';
    const lost = (source = 'stream') => act(() => takePlaybackFailure({ source, text: LOST }));

    it('shows its text as a failed start does, and ▶ starts again', async () => {
      fake.answer('play_stream', null);
      fake.answer('get_now_playing', { artist: 'Ayla', title: 'Licht' });
      await shown();
      fireEvent.click(button());
      await flush();
      await lost('ondemand');
      expect(status()).toBe('Verbunden');
      await lost();
      expect([status(), button().textContent, below()]).toEqual(['Fehler: ' + LOST, '▶', 'Fertig gestimmt vom Server']);
      fireEvent.click(button());
      await flush();
      expect([status(), fake.names().filter((n) => n === 'play_stream').length]).toEqual(['Verbunden', 2]);
    });

    it('lost before ▶ was answered: the answer shows the failure', async () => {
      const starts = fake.hold('play_stream');
      await shown();
      fireEvent.click(button());
      await flush();
      await lost();
      expect(status()).toBe('Verbinde...');
      starts[0].resolve(null);
      await flush();
      expect([status(), button().textContent]).toEqual(['Fehler: ' + LOST, '▶']);
      expect(fake.names()).not.toContain('get_now_playing');
    });

    it('told while nothing plays or the stop is under way, it changes nothing', async () => {
      fake.answer('play_stream', null);
      fake.answer('get_now_playing', null);
      const stops = fake.hold('stop_stream');
      await shown();
      await lost();
      expect(status()).toBe('Bereit');
      fireEvent.click(button());
      await flush();
      fireEvent.click(button());
      await flush();
      await lost();
      stops[0].resolve(null);
      await flush();
      expect(status()).toBe('Bereit');
    });
  });

  it('logs a refused subscription', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.fail('plugin:event|listen', 'event plug-in missing');
    render(<LiveStreamView />);
    await waitFor(() => expect(log).toHaveBeenCalledWith('Now playing:', 'event plug-in missing'));
  });

  it('keeps an answer that arrives after the view was left, and shows it when shown again', async () => {
    const starts = fake.hold('play_stream');
    fake.answer('get_now_playing', { artist: 'Ayla', title: 'Licht' });
    const { view } = await shown();
    fireEvent.click(button());
    view.unmount();
    starts[0].resolve(null);
    await flush();
    await shown();
    expect([status(), button().textContent, below()]).toEqual(['Verbunden', '❚❚', 'LichtAyla']);
  });

  describe('a stream the program stopped or that ended: "stream-stopped"', () => {
    it('shows "Bereit" with ▶, and one press plays again', async () => {
      fake.answer('play_stream', null);
      fake.answer('get_now_playing', { artist: 'Ayla', title: 'Licht' });
      await shown();
      fireEvent.click(button());
      await flush();
      act(() => liveStream.stopped());
      expect([status(), button().textContent, below()]).toEqual(['Bereit', '▶', 'Fertig gestimmt vom Server']);
      fireEvent.click(button());
      await flush();
      expect([status(), button().textContent]).toEqual(['Verbunden', '❚❚']);
      expect(fake.names().filter((n) => n === 'play_stream')).toHaveLength(2);
      expect(fake.names()).not.toContain('stop_stream');
    });

    it('told while not shown, the view shown again starts from "Bereit" and asks nothing', async () => {
      fake.answer('play_stream', null);
      fake.answer('get_now_playing', null);
      const { view } = await shown();
      fireEvent.click(button());
      await flush();
      view.unmount();
      liveStream.stopped();
      const asked = fake.names().filter((n) => n === 'get_now_playing').length;
      await shown();
      expect([status(), button().textContent]).toEqual(['Bereit', '▶']);
      expect(fake.names().filter((n) => n === 'get_now_playing')).toHaveLength(asked);
    });

    // The stream told of is the one the press replaces or stops: its answer decides.
    it.each([
      ['a start', 'play_stream', 'Verbunden'],
      ['a stop', 'stop_stream', 'Bereit'],
    ])('told while %s is under way, it changes nothing', async (_name, held, after) => {
      fake.answer('play_stream', null);
      fake.answer('stop_stream', null);
      fake.answer('get_now_playing', null);
      await shown();
      if (held === 'stop_stream') {
        fireEvent.click(button());
        await flush();
      }
      const pending = fake.hold(held);
      fireEvent.click(button());
      await flush();
      act(() => liveStream.stopped());
      const before = [status(), button().textContent];
      pending[0].resolve(null);
      await flush();
      expect(before).toEqual(held === 'play_stream' ? ['Verbinde...', '▶'] : ['Verbunden', '❚❚']);
      expect(status()).toBe(after);
    });
  });
});
