// The playback side that both library views share: the position poll with its automatic
// advance, and the player bar's transport (previous, stop, next, seek) over a queue.
//
// The bar shows the track that sounds (the tracker's), else the queue's current entry.
// The two part when the playing entry is removed or the queue is cleared: the track
// plays on under its own name, with its stop; what follows it is the queue's current
// entry (the one that took its place), not the entry after that.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { PlaybackPosition } from '../records';
import type { QueueStore } from '../stores/queueStore';
import { useQueue } from '../stores/useQueue';
import type { LatestCheck, PlaybackTracker } from './playbackTracker';
import { isPlaybackPosition, RESTART_THRESHOLD_MS, seekTarget } from './position';
import { useValue, ValueStore } from './valueStore';

export const POLL_INTERVAL_MS = 250;

// A view's play action: it clears the position at its own step, calls `sending` with the
// target pitch right before it sends the play command, and resolves to the command's
// failure text, or null when the track started or the command was not sent (`isLatest`
// says whether a newer play or stop came meanwhile). It never rejects.
export type PlayAction<T> = (
  track: T,
  clearPosition: () => void,
  isLatest: LatestCheck,
  sending: (targetHz: number | null) => void,
) => Promise<string | null>;

type Options<T extends object> = {
  queue: QueueStore<T>;
  tracker: PlaybackTracker<T>;
  trackKey: (track: T) => string;
  // Called with the latest render's closure, so a changed concert pitch applies to the
  // next advance too.
  play: PlayAction<T>;
  getPosition: () => Promise<PlaybackPosition | null>;
  stop: () => Promise<unknown>;
  seek: (args: { positionMs: number }) => Promise<unknown>;
};

export function useQueuePlayback<T extends object>({ queue, tracker, trackKey, play, getPosition, stop, seek }: Options<T>) {
  const queueState = useQueue(queue);
  // Kept outside the view's state: only the bar re-renders with each poll.
  const [position] = useState(() => new ValueStore<PlaybackPosition | null>(null));
  // The tracker keeps the failure while the view is not shown; this copy renders it.
  const [failure, setFailureState] = useState<string | null>(() => tracker.failureText());
  const mounted = useRef(true);
  const latest = useRef({ play, getPosition });
  latest.current = { play, getPosition };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // An answer that arrives after the view was left has nowhere to go. An answer equal
  // to the shown one (a track that stands) keeps the bar as it is.
  const setPosition = (value: PlaybackPosition | null) => {
    if (!mounted.current) return;
    const now = position.get();
    if (value !== null && now !== null && samePosition(value, now)) return;
    position.set(value);
  };
  const clearPosition = () => setPosition(null);
  const showFailure = () => {
    if (mounted.current) setFailureState(tracker.failureText());
  };

  // Every play goes through the tracker, so polls sent before it settles cannot advance,
  // and one that fails stops the advance until the listener plays or stops again.
  const playTrack = (track: T): Promise<void> => {
    const running = tracker.play(track, (isLatest) =>
      latest.current.play(track, clearPosition, isLatest, (targetHz) => {
        if (isLatest()) tracker.sentAt(targetHz);
      }),
    );
    showFailure();
    return running.then(showFailure, showFailure);
  };

  const { tracks, currentIndex } = queueState;
  const current = currentIndex >= 0 && currentIndex < tracks.length ? tracks[currentIndex] : null;
  const currentKey = current === null ? null : trackKey(current);
  const sounding = useValue(tracker.sounding);
  // The record the bar names.
  const shown = sounding !== null ? sounding.track : current;
  const shownKey = shown === null ? null : trackKey(shown);
  // The queue no longer has what sounds as its current entry (removed, or cleared).
  const parted = () => {
    const now = tracker.sounding.get();
    const entry = queue.getCurrent();
    return now !== null && (entry === null || trackKey(now.track) !== trackKey(entry));
  };
  // What follows the track that sounds: after a removal the entry that took its place.
  const takeNext = (): T | null => (parted() ? queue.getCurrent() : queue.next());

  useEffect(() => {
    if (shownKey === null) return;
    let live = true;
    const advance = async () => {
      try {
        const next = takeNext();
        if (next !== null) await playTrack(next);
        else {
          clearPosition();
          tracker.silent();
        }
      } finally {
        tracker.endAdvance();
      }
    };
    const timer = setInterval(() => {
      // A play begun by an earlier showing of the view may have failed since.
      showFailure();
      const stamp = tracker.pollStamp();
      const positionStamp = tracker.positionStamp();
      latest.current.getPosition().then(
        (answer) => {
          // An answer to a poll sent before the latest play, or while it was under way,
          // may tell of the track before it: the bar would show that track's time
          // under the new title.
          if (!live || !tracker.isPositionCurrent(positionStamp)) return;
          // No playback in the slot: another source's start (the tuning tone, the other
          // library, the live stream) has stopped the track. Its last time would stand
          // frozen in the bar; nothing advances.
          if (answer === null) {
            if (tracker.isCurrent(stamp)) {
              setPosition(null);
              tracker.silent();
            }
            return;
          }
          if (!isPlaybackPosition(answer)) return;
          setPosition(answer);
          if (answer.playing || !tracker.mayAdvance(stamp) || !tracker.beginAdvance()) return;
          void advance();
        },
        () => {},
      );
    }, POLL_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [shownKey]);

  const onPrev = () => {
    const at = position.get();
    if (at !== null && at.position_ms > RESTART_THRESHOLD_MS && shown !== null) {
      void playTrack(shown);
      return;
    }
    const previous = queue.prev();
    if (previous !== null) void playTrack(previous);
  };

  const onNext = () => {
    const next = takeNext();
    if (next !== null) void playTrack(next);
  };

  // The bar keeps its time until the stop has gone through; a failed stop changes nothing.
  const onStop = () => {
    tracker.stop(stop).then(() => {
      clearPosition();
      showFailure();
    }, () => {});
  };

  const onSeek = (ms: number) => {
    const at = position.get();
    if (at === null || at.duration_ms <= 0) return;
    seek({ positionMs: seekTarget(ms, at.duration_ms) }).catch(() => {});
  };

  // A row, a queue entry or "Jetzt abspielen": the track becomes current and the given
  // record plays (a queued record of the same track stays in the queue).
  const playNow = (track: T) => {
    queue.playNow(track);
    void playTrack(track);
  };

  const isParted = sounding !== null && (current === null || trackKey(sounding.track) !== currentKey);

  return {
    queueState,
    current,
    // The track the bar names, and the target pitch its play was sent with (null when
    // nothing sounds or it was sent without one).
    shown,
    shownTargetHz: sounding === null ? null : sounding.targetHz,
    playTrack,
    playNow,
    // What the player bar shows and reports, as the props of `QueuePlayerBar`.
    bar: {
      currentTrack: shown,
      position,
      failure,
      hasPrev: currentIndex > 0,
      hasNext: isParted ? current !== null : currentIndex < tracks.length - 1,
      onPrev,
      onNext,
      onStop,
      onSeek,
    },
  };
}

const samePosition = (a: PlaybackPosition, b: PlaybackPosition) =>
  a.position_ms === b.position_ms && a.duration_ms === b.duration_ms && a.playing === b.playing;
