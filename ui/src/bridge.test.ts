import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, registerCallback, unregisterCallback } from './bridge';

function fakeHandler(postMessage: (m: unknown) => Promise<unknown>) {
  window.webkit = { messageHandlers: { lumirel: { postMessage } } };
}

afterEach(() => {
  delete window.webkit;
});

describe('invoke', () => {
  it('sends the name, the arguments as JSON text and the key, and parses the answer', async () => {
    const post = vi.fn(async () => '{"hz":432,"date":"2026-12-16"}');
    fakeHandler(post);
    Object.defineProperty(window, '__lumirelBridgeKey', { value: '9f0c', configurable: true });
    await expect(invoke('play_local_track', { path: '/a.flac', sourceHz: null })).resolves.toEqual({
      hz: 432,
      date: '2026-12-16',
    });
    expect(post).toHaveBeenCalledWith({
      cmd: 'play_local_track',
      args: '{"path":"/a.flac","sourceHz":null}',
      key: '9f0c',
    });
    delete window.__lumirelBridgeKey;
  });

  it.each([
    ['a plain text', 'Download timeout'],
    ['an Error', new Error('Download timeout')],
  ])('rejects with the failure text when the program answers %s', async (_name, rejection) => {
    fakeHandler(async () => {
      throw rejection;
    });
    await expect(invoke('play_stream')).rejects.toBe('Download timeout');
  });

  it('rejects with a text when the answer is not JSON', async () => {
    fakeHandler(async () => '{"hz":');
    const rejection = await invoke('get_tageston').then(
      () => null,
      (error: unknown) => error,
    );
    expect(typeof rejection).toBe('string');
    expect(rejection).toMatch(/^Invalid answer of get_tageston: /);
  });

  it('rejects without a native side', async () => {
    await expect(invoke('get_tageston')).rejects.toBe('Native bridge unavailable');
  });
});

describe('deliver', () => {
  it('hands the parsed payload to the registered callback until it is unregistered', () => {
    const seen: unknown[] = [];
    const id = registerCallback((p) => seen.push(p));
    window.__lumirel!.deliver(id, '{"artist":"A","title":"<b>T</b>"}');
    unregisterCallback(id);
    window.__lumirel!.deliver(id, '{"artist":"B","title":"U"}');
    expect(seen).toEqual([{ artist: 'A', title: '<b>T</b>' }]);
  });

  it('drops a payload that is not JSON with a log line that names the fault and the payload\'s start', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const id = registerCallback((p) => seen.push(p));
    window.__lumirel!.deliver(id, '{"artist":');
    window.__lumirel!.deliver(id, `x${'y'.repeat(10_000)}`);
    window.__lumirel!.deliver(id, '{"artist":"A","title":"T"}');
    unregisterCallback(id);
    expect(seen).toEqual([{ artist: 'A', title: 'T' }]);
    expect(log).toHaveBeenCalledTimes(2);
    expect(log.mock.calls[0][0]).toBe('Event payload is not JSON:');
    expect(log.mock.calls[0][2]).toBe('{"artist":');
    expect(typeof log.mock.calls[0][1]).toBe('string');
    expect(log.mock.calls[1][2]).toBe(`x${'y'.repeat(199)}`);
    log.mockRestore();
  });
});
