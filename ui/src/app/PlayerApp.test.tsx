import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/flush';
import { fake } from '../testing/fakeBridge';
import { liveStream } from '../stores/liveStream';
import { PlayerApp } from './PlayerApp';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const MODE = 'orvanta-lumirel-kammerton-mode';
const CUSTOM = 'orvanta-lumirel-kammerton-custom';
const today = { hz: 431.7, cents_from_base: 12.5, date: '2026-03-14' };

const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
const stimmton = () => screen.getByText('Stimmton  A4', { normalizer: (s) => s }).parentElement!;

// The pitch a tuning tone would start at: the effective concert pitch.
async function startedHz() {
  fireEvent.click(stimmton());
  await flush();
  const starts = fake.argsOf('start_stimmton');
  fireEvent.click(stimmton());
  await flush();
  return starts[starts.length - 1].hz;
}

async function shown(tageston: () => void = () => fake.answer('get_tageston', today)) {
  tageston();
  const view = render(<PlayerApp />);
  await flush();
  return view;
}

beforeEach(() => {
  localStorage.clear();
  liveStream.state.set({ phase: 'idle', status: 'Bereit', song: null });
  fake.reset();
  fake.answer('plugin:updater|check', null);
  fake.answer('plugin:event|listen', 3);
  fake.answer('plugin:event|unlisten', null);
  fake.answer('start_stimmton', null);
  fake.answer('stop_stimmton', null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('PlayerApp', () => {
  it('opens on the live stream in mode "tageston" with the tone of the day, header, tabs and footer', async () => {
    const { container } = await shown();
    const text = container.textContent!;
    for (const part of ['Orvanta', 'Lumirel', 'Tageston 14.03.2026', '431.7 Hz', 'The Orvanta Radio Network', 'Bereit'])
      expect(text).toContain(part);
    expect(pressed()).toEqual(['Tageston', 'Live Stream']);
    expect(await startedHz()).toBe(431.7);
    expect(fake.argsOf('get_tageston')).toEqual([{}]);
  });

  it('has no pitch until the tone of the day answers', async () => {
    await shown(() => fake.hold('get_tageston'));
    expect(screen.queryByText(/Tageston \d/)).toBeNull();
    expect(await startedHz()).toBeNull();
  });

  it.each([
    ['fails', () => fake.fail('get_tageston', 'clock')],
    ['answers no finite pitch', () => fake.answer('get_tageston', { hz: null, cents_from_base: null, date: '2026-03-14' })],
  ])('falls back to 428.7 Hz and today in UTC when the tone of the day %s', async (_name, arrange) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 6, 9, 23, 30));
    const { container } = await shown(arrange);
    expect(container.textContent).toContain('Tageston 09.07.2026428.7 Hz');
    expect(await startedHz()).toBe(428.7);
  });

  it.each([
    ['nothing stored', null, null, 'Tageston', 431.7, 432],
    ['a mode it does not know', 'foo', '440', 'Tageston', 431.7, 440],
    ['an empty mode', '', '440', 'Tageston', 431.7, 440],
    ['mode 432', '432', '440', '432 Hz', 432, 440],
    ['a custom value', 'custom', '440.5', 'Eigener Wert', 440.5, 440.5],
    ['a custom value that is no number', 'custom', 'abc', 'Eigener Wert', 432, 432],
    ['a custom value of 0', 'custom', '0', 'Eigener Wert', 432, 432],
  ])('reads %s', async (_name, mode, custom, selected, wantHz, wantCustom) => {
    if (mode !== null) localStorage.setItem(MODE, mode);
    if (custom !== null) localStorage.setItem(CUSTOM, custom);
    await shown();
    expect(pressed()[0]).toBe(selected);
    expect(await startedHz()).toBe(wantHz);
    fireEvent.click(screen.getByText('Eigener Wert'));
    expect((screen.getByRole('spinbutton') as HTMLInputElement).value).toBe(String(wantCustom));
  });

  it('stores each change of mode and custom value and plays at the new pitch', async () => {
    await shown();
    const before = fake.names().length;
    fireEvent.click(screen.getByText('432 Hz'));
    await flush();
    // A change of the choice calls nothing; it applies to the next start.
    expect(fake.names().length).toBe(before);
    expect([localStorage.getItem(MODE), await startedHz()]).toEqual(['432', 432]);

    fireEvent.click(screen.getByText('Eigener Wert'));
    fireEvent.input(screen.getByRole('spinbutton'), { target: { value: '440.5' } });
    expect([localStorage.getItem(MODE), localStorage.getItem(CUSTOM), await startedHz()]).toEqual(['custom', '440.5', 440.5]);

    fireEvent.input(screen.getByRole('spinbutton'), { target: { value: '' } });
    expect([localStorage.getItem(CUSTOM), await startedHz()]).toEqual(['432', 432]);
  });

  it('works for the page load without storage', async () => {
    for (const method of ['getItem', 'setItem'] as const)
      vi.spyOn(Storage.prototype, method).mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    await shown();
    expect(pressed()).toEqual(['Tageston', 'Live Stream']);
    fireEvent.click(screen.getByText('432 Hz'));
    expect(await startedHz()).toBe(432);
  });

  it('shows only the selected view; shown again, the live view shows the stream that plays on, until the program stops it', async () => {
    fake.answer('play_stream', null);
    const songs = [{ artist: 'Ayla', title: 'Licht' }, { artist: 'Bo', title: 'Nacht' }];
    fake.on('get_now_playing', () => songs.shift() ?? null);
    const { container } = await shown();
    fireEvent.click(screen.getByText('▶'));
    await flush();
    expect([screen.getByText('Verbunden').textContent, screen.getByText('Licht').textContent]).toEqual(['Verbunden', 'Licht']);

    fireEvent.click(screen.getByText('Mediathek'));
    await flush();
    expect([container.querySelector('[data-view="mediathek"]') !== null, screen.queryByText('Verbunden')]).toEqual([true, null]);
    await waitFor(() => expect(fake.names()).toContain('plugin:event|unlisten'));
    fireEvent.click(screen.getByText('Eigene Musik'));
    expect(container.querySelector('[data-view="dateien"]')).not.toBeNull();

    // The song changed meanwhile: the view asks for it as it is shown.
    fireEvent.click(screen.getByText('Live Stream'));
    await flush();
    expect([screen.getByRole('status').textContent, screen.getByText('❚❚').textContent, screen.getByText('Nacht').textContent]).toEqual([
      'Verbunden',
      '❚❚',
      'Nacht',
    ]);
    expect(fake.names()).not.toContain('stop_stream');

    // The page hears of a stop by another source through its own subscription.
    const stops = fake.argsOf('plugin:event|listen').filter((args) => args.event === 'stream-stopped');
    act(() => fake.deliver(stops[stops.length - 1].handler as number, null));
    expect([screen.getByRole('status').textContent, screen.getByText('▶').textContent]).toEqual(['Bereit', '▶']);
    expect(screen.getByText('Fertig gestimmt vom Server')).toBeTruthy();
  });
});
