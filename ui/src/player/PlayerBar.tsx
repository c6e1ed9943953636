// The bar of the queue's current track: transport buttons, the two text lines, the time
// and the seek line. It only shows what it is given and reports presses. It keeps one
// height whatever it shows (no time yet, the time and seek line, a failure), so the list
// below it stays where it is.

import type { JSX } from 'preact';
import type { PlaybackPosition } from '../records';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { formatTime } from './formatTime';
import { bareButton, oneLine } from './look';
import { RESTART_THRESHOLD_MS } from './position';

type Props = {
  currentTrack: unknown | null;
  position: PlaybackPosition | null;
  // The failure text of the latest play, shown in place of the time until the next play
  // or stop.
  failure?: string | null;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onStop: () => void;
  onNext: () => void;
  onSeek: (ms: number) => void;
  displayTitle: string;
  displaySub: string;
};

// The seek line's filled share, floored to steps of one device pixel of the window's
// width, which is wider than the line: a poll that moves the fill by less than that
// leaves the page as it is, so nothing is laid out or painted again (a track of a few
// minutes moves it by a pixel every few polls).
export function seekFill(position: PlaybackPosition): number {
  const steps = Math.max(1, Math.round(window.innerWidth * (window.devicePixelRatio || 1)));
  return Math.floor(Math.min(1, position.position_ms / position.duration_ms) * steps) / steps;
}

// Everything the bar shows of a position: two positions with the same key look the
// same, so a poll that brings one re-renders nothing.
export function shownPosition(position: PlaybackPosition | null): string {
  if (position === null) return '';
  const fill = position.duration_ms > 0 ? seekFill(position) : -1;
  return `${formatTime(position.position_ms)}|${position.duration_ms}|${position.position_ms > RESTART_THRESHOLD_MS}|${fill}`;
}

// The row of buttons and text lines, and the failure's lines that fit in it.
const ROW_HEIGHT = 38;
const FAILURE_LINE_HEIGHT = 12;
const FAILURE_LINES = 3;
const seekArea: JSX.CSSProperties = { padding: '4px 0', marginTop: '2px', height: '3px' };

const arrowStyle = (lit: boolean, enabled: boolean): JSX.CSSProperties => ({
  ...bareButton,
  fontSize: '18px',
  color: lit ? palette.greenLight : palette.textDim,
  cursor: enabled ? 'pointer' : 'default',
});

export function PlayerBar({ currentTrack, position, failure = null, hasPrev, hasNext, onPrev, onStop, onNext, onSeek, displayTitle, displaySub }: Props) {
  if (currentTrack === null || currentTrack === undefined) return null;
  const prevEnabled = hasPrev || (position !== null && position.position_ms > RESTART_THRESHOLD_MS);
  const seekable = failure === null && position !== null && position.duration_ms > 0;

  const seekAt = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (position === null) return;
    const line = event.currentTarget.querySelector<HTMLElement>('[data-testid="seek-line"]') ?? event.currentTarget;
    const { left, width } = line.getBoundingClientRect();
    if (width <= 0) return;
    onSeek(Math.floor(((event.clientX - left) / width) * position.duration_ms));
  };

  return (
    <section
      data-testid="player-bar"
      style={{
        background: palette.surface,
        borderTop: `1px solid ${palette.border}`,
        borderBottom: `1px solid ${palette.border}`,
        padding: '8px 20px 3px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: '12px', height: `${ROW_HEIGHT}px` }}>
        <button type="button" data-testid="player-prev" disabled={!prevEnabled} onClick={onPrev} style={arrowStyle(hasPrev, prevEnabled)}>
          {t.prev}
        </button>
        <button
          type="button"
          data-testid="player-stop"
          onClick={onStop}
          style={{
            ...bareButton,
            fontSize: '14px',
            color: palette.greenLight,
            border: `1px solid ${palette.green}`,
            borderRadius: '3px',
            padding: '1px 6px',
          }}
        >
          {t.stop}
        </button>
        <button type="button" data-testid="player-next" disabled={!hasNext} onClick={onNext} style={arrowStyle(hasNext, hasNext)}>
          {t.next}
        </button>
        <div style={{ flex: '1 1 auto', minWidth: 0 }}>
          <div data-testid="player-title" style={{ ...oneLine, fontSize: '16px', lineHeight: '20px', fontFamily: typefaces.ui, color: palette.text }}>
            {displayTitle}
          </div>
          {/* Cut in a narrow window; the whole line shows under the pointer. */}
          <div
            data-testid="player-sub"
            data-tooltip={displaySub === '' ? undefined : displaySub}
            style={{ ...oneLine, fontSize: '13px', lineHeight: '17px', color: palette.textMuted }}
          >
            {displaySub}
          </div>
        </div>
        {failure !== null ? (
          <span
            data-testid="player-failure"
            role="alert"
            // Wrapped to the row's height and cut there; the whole text shows under the
            // pointer.
            data-tooltip={failure}
            style={{
              flex: '0 1 auto',
              maxWidth: '60%',
              overflowWrap: 'anywhere',
              fontSize: '11px',
              lineHeight: `${FAILURE_LINE_HEIGHT}px`,
              fontFamily: typefaces.mono,
              color: palette.danger,
              display: '-webkit-box',
              WebkitBoxOrient: 'vertical',
              WebkitLineClamp: String(FAILURE_LINES),
              overflow: 'hidden',
            }}
          >
            {failure}
          </span>
        ) : position !== null && (
          <span
            data-testid="player-time"
            style={{ flexShrink: 0, fontSize: '13px', fontFamily: typefaces.mono, color: palette.textDim }}
          >
            {formatTime(position.position_ms) + t.timeSeparator + formatTime(position.duration_ms)}
          </span>
        )}
      </div>
      {/* Its room is kept while there is no line to show. */}
      {!seekable ? (
        <div style={seekArea} />
      ) : (
        // The 3 px line is hard to hit; the padding around it takes the click too.
        <div onClick={seekAt} style={{ ...seekArea, cursor: 'pointer' }}>
          {/* Contained: a step of the fill is laid out and painted within the line alone. */}
          <div data-testid="seek-line" style={{ height: '3px', background: palette.border, contain: 'strict' }}>
            <div
              data-testid="seek-fill"
              style={{
                height: '100%',
                width: `${seekFill(position) * 100}%`,
                background: palette.greenLight,
                // No width transition: eased between the 250 ms polls, the line kept the
                // page repainting at frame rate for as long as a track played (a third of
                // a core under a software renderer). Stepped at each poll it moves by
                // about a pixel for a track of a few minutes.
              }}
            />
          </div>
        </div>
      )}
    </section>
  );
}
