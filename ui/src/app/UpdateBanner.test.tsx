import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../testing/fakeBridge';
import { UpdateBanner } from './UpdateBanner';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const offer = { rid: 7, currentVersion: '1.0.0', version: '1.2.0', date: '2026-01-02', body: 'notes', rawJson: {} };

beforeEach(() => fake.reset());
afterEach(() => vi.restoreAllMocks());

async function offered() {
  fake.answer('plugin:updater|check', offer);
  const view = render(<UpdateBanner />);
  await screen.findByText('Update 1.2.0 verfügbar');
  return view;
}

describe('UpdateBanner', () => {
  it.each([
    ['no newer release', () => fake.answer('plugin:updater|check', null)],
    ['a failing check', () => fake.fail('plugin:updater|check', 'offline')],
  ])('shows nothing with %s', async (_name, arrange) => {
    arrange();
    const { container } = render(<UpdateBanner />);
    await waitFor(() => expect(fake.names()).toEqual(['plugin:updater|check']));
    // The answer was given at once, so one macrotask turn lets its whole chain run.
    await new Promise((r) => setTimeout(r, 0));
    expect(container.innerHTML).toBe('');
  });

  it('offers the version with both buttons, and "✕" hides it', async () => {
    const { container } = await offered();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Aktualisieren', '✕']);
    fireEvent.click(screen.getByText('✕'));
    expect(container.innerHTML).toBe('');
  });

  it('reads "Neustart..." only once the install has succeeded, then restarts', async () => {
    const installs = fake.hold('plugin:updater|download_and_install');
    fake.answer('plugin:process|restart', null);
    await offered();
    fireEvent.click(screen.getByText('Aktualisieren'));
    await waitFor(() => expect(installs).toHaveLength(1));
    expect([screen.getByRole('status').textContent, screen.queryAllByRole('button')]).toEqual(['Wird heruntergeladen...', []]);

    const [{ rid, onEvent }] = fake.argsOf('plugin:updater|download_and_install') as { rid: number; onEvent: number }[];
    expect(rid).toBe(7);
    fake.deliver(onEvent, { event: 'Started', data: { contentLength: 100 } });
    fake.deliver(onEvent, { event: 'Progress', data: { chunkLength: 100 } });
    await screen.findByText('Wird heruntergeladen...');
    fake.deliver(onEvent, { event: 'Finished' });
    // The download is complete, but the signature has not been checked yet.
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByRole('status').textContent).toBe('Wird heruntergeladen...');

    installs[0].resolve(null);
    await screen.findByText('Neustart...');
    await waitFor(() => expect(fake.names()).toContain('plugin:process|restart'));
    expect(fake.hasCallback(onEvent)).toBe(false);
  });

  it.each([
    ['the download', () => fake.fail('plugin:updater|download_and_install', 'signature mismatch'), 'signature mismatch'],
    [
      'the restart',
      () => {
        fake.answer('plugin:updater|download_and_install', null);
        fake.fail('plugin:process|restart', 'not allowed');
      },
      'not allowed',
    ],
  ])('logs a failure of %s and offers the update again', async (_name, arrange, text) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    arrange();
    await offered();
    fireEvent.click(screen.getByText('Aktualisieren'));
    await waitFor(() => expect(log).toHaveBeenCalledWith('Update failed:', text));
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Aktualisieren', '✕']);
    expect(screen.getByRole('status').textContent).toContain('Update 1.2.0 verfügbar');
  });
});
