import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/flush';
import { fake } from '../testing/fakeBridge';
import { StimmtonToggle } from './StimmtonToggle';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const row = () => screen.getByRole('button');
const value = () => row().lastElementChild!.textContent;

beforeEach(() => fake.reset());

describe('StimmtonToggle', () => {
  it('starts the tone at the chosen pitch and stops it, turning only once each call has succeeded', async () => {
    const starts = fake.hold('start_stimmton');
    const stops = fake.hold('stop_stimmton');
    render(<StimmtonToggle effectiveHz={431.25} />);
    expect(row().textContent).toBe('Stimmton  A4—');

    fireEvent.click(row());
    await flush();
    expect([fake.argsOf('start_stimmton'), value()]).toEqual([[{ hz: 431.25 }], '—']);
    starts[0].resolve(null);
    await flush();
    expect(value()).toBe('431.3 Hz');

    fireEvent.click(row());
    await flush();
    expect(value()).toBe('431.3 Hz');
    stops[0].resolve(null);
    await flush();
    expect([value(), fake.argsOf('stop_stimmton')]).toEqual(['—', [{}]]);
  });

  it('keeps its state when a call fails', async () => {
    fake.fail('start_stimmton', "invalid args `hz` for command `start_stimmton`");
    const view = render(<StimmtonToggle effectiveHz={null} />);
    fireEvent.click(row());
    await flush();
    expect([fake.argsOf('start_stimmton'), value()]).toEqual([[{ hz: null }], '—']);

    fake.answer('start_stimmton', null);
    view.rerender(<StimmtonToggle effectiveHz={432} />);
    fireEvent.click(row());
    await flush();
    fake.fail('stop_stimmton', 'gone');
    fireEvent.click(row());
    await flush();
    expect(value()).toBe('432.0 Hz');
  });

  it("shows the program's refusal of the pitch in the row, and only that failure", async () => {
    fake.fail('start_stimmton', 'Invalid Stimmton pitch');
    const view = render(<StimmtonToggle effectiveHz={1000} />);
    fireEvent.click(row());
    await flush();
    expect([screen.getByRole('alert').textContent, row().getAttribute('aria-pressed')]).toEqual([
      'Invalid Stimmton pitch',
      'false',
    ]);
    // Another pitch chosen: the refusal was not about it.
    view.rerender(<StimmtonToggle effectiveHz={440} />);
    expect([screen.queryByRole('alert'), value()]).toEqual([null, '—']);
    view.rerender(<StimmtonToggle effectiveHz={1000} />);
    fake.fail('start_stimmton', 'Failed to spawn WASAPI thread: no memory');
    fireEvent.click(row());
    await flush();
    expect([screen.queryByRole('alert'), value()]).toEqual([null, '—']);
  });

  it('shows on after two quick starts that both succeed, in either order', async () => {
    for (const order of [
      [0, 1],
      [1, 0],
    ]) {
      fake.reset();
      const starts = fake.hold('start_stimmton');
      const view = render(<StimmtonToggle effectiveHz={432} />);
      fireEvent.click(row());
      fireEvent.click(row());
      await flush();
      for (const i of order) starts[i].resolve(null);
      await flush();
      expect([starts.length, value()]).toEqual([2, '432.0 Hz']);
      view.unmount();
    }
  });

  it('shows the new pitch at once when the choice changes while the tone sounds', async () => {
    fake.answer('start_stimmton', null);
    const view = render(<StimmtonToggle effectiveHz={432} />);
    fireEvent.click(row());
    await flush();
    view.rerender(<StimmtonToggle effectiveHz={440} />);
    expect([value(), fake.names()]).toEqual(['440.0 Hz', ['start_stimmton']]);
  });
});
