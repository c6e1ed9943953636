import { afterEach, describe, expect, it, vi } from 'vitest';
import { listen } from './event';

type Message = { cmd: string; args: string };

// The program's side of the bridge: records what the page posts and answers each call.
function program(answer: (m: Message) => unknown) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = [];
  window.webkit = {
    messageHandlers: {
      lumirel: {
        postMessage: async (m: unknown) => {
          const message = m as Message;
          posted.push({ cmd: message.cmd, args: JSON.parse(message.args) });
          return JSON.stringify(answer(message));
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete window.webkit;
});

describe('listen', () => {
  it('subscribes with a callback the program delivers to, and ends the subscription on both sides', async () => {
    const posted = program(() => 41);
    const seen: unknown[] = [];
    const unlisten = await listen('now-playing', (song) => seen.push(song));
    const handler = posted[0].args.handler as number;
    expect(posted).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'now-playing', handler } }]);

    window.__lumirel!.deliver(handler, '{"artist":"A","title":"T"}');
    unlisten();
    window.__lumirel!.deliver(handler, '{"artist":"B","title":"U"}');
    expect(seen).toEqual([{ artist: 'A', title: 'T' }]);
    await vi.waitFor(() =>
      expect(posted[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'now-playing', eventId: 41 } }),
    );
  });

  it('rejects with the shell failure text and leaves no callback behind', async () => {
    window.webkit = {
      messageHandlers: {
        lumirel: {
          postMessage: async () => {
            throw 'Command plugin:event|listen not allowed by ACL';
          },
        },
      },
    };
    const seen: unknown[] = [];
    await expect(listen('now-playing', (p) => seen.push(p))).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    for (let id = 1; id < 20; id++) window.__lumirel!.deliver(id, '{}');
    expect(seen).toEqual([]);
  });
});
