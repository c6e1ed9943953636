import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { PlaybackPosition } from '../records';
import { palette } from '../theme';
import { PlayerBar } from './PlayerBar';


const noop = () => {};

function renderBar(props: { currentTrack?: unknown; position?: PlaybackPosition | null; failure?: string | null; hasPrev?: boolean; hasNext?: boolean; onSeek?: (ms: number) => void; onPrev?: () => void }) {
  return render(
    <PlayerBar
      currentTrack={'currentTrack' in props ? props.currentTrack : { id: 'a' }}
      position={props.position ?? null}
      failure={props.failure ?? null}
      hasPrev={props.hasPrev ?? false}
      hasNext={props.hasNext ?? false}
      onPrev={props.onPrev ?? noop}
      onStop={noop}
      onNext={noop}
      onSeek={props.onSeek ?? noop}
      displayTitle="Title"
      displaySub="Artist"
    />,
  );
}

const at = (position_ms: number, duration_ms = 180_000): PlaybackPosition => ({ position_ms, duration_ms, playing: true });

describe('PlayerBar', () => {
  it('shows nothing without a current track', () => {
    const { container } = renderBar({ currentTrack: null });
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['no previous track and no position', false, null, false, palette.textDim],
    ['no previous track at 3000 ms', false, at(3000), false, palette.textDim],
    ['no previous track at 3001 ms: enabled but dim', false, at(3001), true, palette.textDim],
    ['a previous track', true, null, true, palette.greenLight],
  ])('"⏮" with %s', (_name, hasPrev, position, enabled, colour) => {
    renderBar({ hasPrev, position });
    const prev = screen.getByTestId('player-prev') as HTMLButtonElement;
    expect(prev.disabled).toBe(!enabled);
    expect(prev.style.color).toBe(toRgb(colour));
  });

  it('shows the time and a seek line filled to the position', () => {
    renderBar({ position: at(45_000) });
    expect(screen.getByTestId('player-time').textContent).toBe('0:45 / 3:00');
    expect(screen.getByTestId('seek-fill').style.width).toBe('25%');
  });

  it('has no seek line for a track without a duration, and neither without a position', () => {
    renderBar({ position: at(61_000, 0) });
    expect(screen.getByTestId('player-time').textContent).toBe('1:01 / 0:00');
    expect(screen.queryByTestId('seek-line')).toBeNull();
    cleanup();
    renderBar({ position: null });
    expect(screen.queryByTestId('player-time')).toBeNull();
    expect(screen.queryByTestId('seek-line')).toBeNull();
  });

  it.each([
    ['the left edge', 100, 0],
    ['three quarters', 400, 135_000],
  ])('a click at %s of the seek line asks for that position', (_name, clientX, ms) => {
    const onSeek = vi.fn();
    renderBar({ position: at(10_000), onSeek });
    const line = screen.getByTestId('seek-line');
    line.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 3, right: 500, bottom: 3, x: 100, y: 0, toJSON: noop });
    fireEvent.click(line, { clientX });
    expect(onSeek).toHaveBeenCalledWith(ms);
  });

  // The window test measures the heights; here, that every state lays out the same rows.
  it('keeps the seek line\'s room without a line, which a click then does not seek', () => {
    const onSeek = vi.fn();
    const rows = (position: PlaybackPosition | null, failure: string | null = null) => {
      cleanup();
      const { container } = renderBar({ position, failure, onSeek });
      const bar = container.querySelector('[data-testid="player-bar"]')!;
      return [...bar.children].map((child) => `${child.getAttribute('style')}`.replace('cursor: pointer;', '').trim());
    };
    const playing = rows(at(10_000));
    expect(rows(null)).toEqual(playing);
    expect(rows(at(10_000), 'Initialize error')).toEqual(playing);
    fireEvent.click(screen.getByTestId('player-bar').lastElementChild!, { clientX: 300 });
    expect(onSeek).not.toHaveBeenCalled();
  });

  it('cuts a failure to its lines in the bar; the whole text shows under the pointer', () => {
    const failure = 'Initialize error: ALSA returned an error: Connection refused (code -111)';
    renderBar({ position: at(10_000), failure });
    const shown = screen.getByTestId('player-failure');
    expect(shown.textContent).toBe(failure);
    expect(shown.dataset.tooltip).toBe(failure);
    expect(shown.style.overflow).toBe('hidden');
    expect(screen.queryByTestId('player-time')).toBeNull();
    expect(screen.queryByTestId('seek-line')).toBeNull();
  });
});

// jsdom reads colours back in rgb() form.
function toRgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}