import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../testing/fakeBridge';
import { SchumannToggle } from './SchumannToggle';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const KEY = 'orvanta-lumirel-schumann';
const row = () => screen.getByRole('button');
const value = () => row().lastElementChild!.textContent;
const settle = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const count = (cmd: string) => fake.names().filter((n) => n === cmd).length;

// A back-end switch that flips on each toggle and answers the new state.
function backEndSwitch(on: boolean) {
  const state = { on };
  fake.on('toggle_schumann', () => (state.on = !state.on));
  return state;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  fake.reset();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SchumannToggle at start', () => {
  it.each([
    ['stored on, back end off', 'on', false, 1, true],
    ['stored on, back end on', 'on', true, 2, true],
    ['stored off', 'off', true, 0, true],
    ['nothing stored', null, false, 0, false],
  ])('%s: %d toggles', async (_name, stored, backEndOn, toggles, backEndAfter) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const backEnd = backEndSwitch(backEndOn);
    fake.answer('get_schumann_hz', 0);
    render(<SchumannToggle />);
    await settle();
    expect([count('toggle_schumann'), backEnd.on]).toEqual([toggles, backEndAfter]);
    expect(value()).toBe(stored === 'on' ? '7.83 Hz' : '—');
  });

  it('starts off without calling anything when storage fails', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    render(<SchumannToggle />);
    await settle(10_000);
    expect([fake.names(), value()]).toEqual([[], '—']);
  });
});

describe('SchumannToggle readings', () => {
  it('reads every 2000 ms while on, shows only readings above 0 and keeps the last one', async () => {
    localStorage.setItem(KEY, 'on');
    backEndSwitch(false);
    const readings: (number | string)[] = [0, 7.912, 'busy', 0];
    fake.on('get_schumann_hz', () => {
      const next = readings.shift()!;
      if (typeof next === 'string') throw next;
      return next;
    });
    render(<SchumannToggle />);

    await settle(1999);
    expect(count('get_schumann_hz')).toBe(0);
    await settle(1);
    expect([count('get_schumann_hz'), value()]).toEqual([1, '7.83 Hz']);
    await settle(2000);
    expect(value()).toBe('7.91 Hz');
    await settle(4000);
    expect([count('get_schumann_hz'), value()]).toEqual([4, '7.91 Hz']);
  });

  it('turns off on a click, stores it and stops reading; on again, reads at once and shows the last reading meanwhile', async () => {
    localStorage.setItem(KEY, 'on');
    const backEnd = backEndSwitch(false);
    const readings = [7.5, 8.1];
    fake.on('get_schumann_hz', () => readings.shift() ?? 0);
    render(<SchumannToggle />);
    await settle(2000);
    expect(value()).toBe('7.50 Hz');

    fireEvent.click(row());
    await settle();
    expect([backEnd.on, value(), localStorage.getItem(KEY), row().getAttribute('aria-pressed')]).toEqual([
      false,
      '—',
      'off',
      'false',
    ]);
    await settle(10_000);
    expect(count('get_schumann_hz')).toBe(1);

    fake.on('get_schumann_hz', () => new Promise(() => {}));
    fireEvent.click(row());
    await settle();
    expect([backEnd.on, value(), localStorage.getItem(KEY), count('get_schumann_hz')]).toEqual([true, '7.50 Hz', 'on', 2]);
  });

  it('shows a reading taken right after switching on', async () => {
    backEndSwitch(false);
    fake.answer('get_schumann_hz', 7.86);
    render(<SchumannToggle />);
    fireEvent.click(row());
    await settle();
    expect(value()).toBe('7.86 Hz');
  });

  it('stays as it was when a click fails', async () => {
    fake.fail('toggle_schumann', 'gone');
    render(<SchumannToggle />);
    fireEvent.click(row());
    await settle(4000);
    expect([value(), localStorage.getItem(KEY), count('get_schumann_hz')]).toEqual(['—', null, 0]);
  });
});
