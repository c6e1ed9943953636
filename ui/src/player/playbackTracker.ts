// What the page knows of the commands it sent to one playback slot (catalogue or own
// music), kept outside the views so that leaving and showing a view cannot lose it.
//
// Until a play has settled, the slot may still hold the session it replaces: an ended
// track there keeps answering `playing: false` through the back end's stop pause, and an
// advance on such an answer would start a second track. So a poll may advance only when
// it was sent after the latest play or stop settled and nothing was sent since.
//
// A play that failed stays the slot's last word until the next play or stop: its text is
// shown, and nothing advances past it (on a device that cannot be opened, every track
// after it would fail the same way in turn).
//
// The track of the latest play is kept as what sounds, with the pitch it was sent to
// play at, until it is stopped or the slot is found to hold no playback of it: the bar
// names it, whatever the queue does meanwhile (its entry removed, the queue cleared).

import type { LocalTrack, OnDemandTrack } from '../records';
import { ValueStore } from './valueStore';

// Whether the command handed it is still the latest play or stop of the slot.
export type LatestCheck = () => boolean;

// The record the latest play was given and the target pitch its command was sent with
// (null until it was sent, or when it was sent without one).
export type Sounding<T> = { track: T; targetHz: number | null };

export class PlaybackTracker<T = unknown> {
  // What sounds, or sounded last and may still: read by the bar.
  readonly sounding = new ValueStore<Sounding<T> | null>(null);
  private latest = 0;
  private pending = false;
  // Changes whenever a command begins and whenever the latest one settles.
  private generation = 0;
  private advancing = false;
  private failure: string | null = null;
  // Plays begun, and whether the latest of them has settled.
  private plays = 0;
  private playSettled = true;

  // Runs a play of `track`; it resolves to its failure text, or null when it started or
  // was not sent.
  play(track: T, command: (isLatest: LatestCheck) => Promise<string | null>): Promise<string | null> {
    this.failure = null;
    this.sounding.set({ track, targetHz: null });
    const mine = ++this.plays;
    this.playSettled = false;
    const settled = () => {
      if (mine === this.plays) this.playSettled = true;
    };
    return this.run(command, (failure) => {
      this.failure = failure;
    }).then(
      (failure) => (settled(), failure),
      (error) => {
        settled();
        throw error;
      },
    );
  }

  // The latest play's command goes out with this target pitch.
  sentAt(targetHz: number | null): void {
    const now = this.sounding.get();
    if (now !== null) this.sounding.set({ ...now, targetHz });
  }

  // Runs a stop. Only one that went through ends a failure's standing and what sounds: a
  // failed stop leaves the slot as it was.
  stop<R>(command: () => Promise<R>): Promise<R> {
    return this.run(command, () => {
      this.failure = null;
      this.sounding.set(null);
    });
  }

  // The slot holds no playback of the latest play any more (another source's start
  // stopped it), or it ended with nothing after it. A failed play's track stays, with its
  // failure, until the next play or stop.
  silent(): void {
    if (this.failure === null) this.sounding.set(null);
  }

  private run<R>(command: (isLatest: LatestCheck) => Promise<R>, settledLatest: (value: R) => void): Promise<R> {
    const id = ++this.latest;
    this.pending = true;
    this.generation += 1;
    const isLatest = () => id === this.latest;
    const settle = () => {
      if (!isLatest()) return false;
      this.pending = false;
      this.generation += 1;
      return true;
    };
    let running: Promise<R>;
    try {
      running = command(isLatest);
    } catch (error) {
      settle();
      return Promise.reject(error);
    }
    return running.then(
      (value) => {
        if (settle()) settledLatest(value);
        return value;
      },
      (error) => {
        settle();
        throw error;
      },
    );
  }

  // The program told that the playback of the latest play has been ended by its sound
  // device: the text stands as a failed play's does, and nothing advances past it.
  // While a play or stop is under way the failure is of the playback that command
  // replaces, and is dropped. True when it was taken.
  failWhilePlaying(text: string): boolean {
    if (this.pending || this.failure !== null) return false;
    this.failure = text;
    return true;
  }

  // The failure text of the latest play, while no play or stop came after it.
  failureText(): string | null {
    return this.failure;
  }

  // Taken when a poll is sent; null while a command is still under way.
  pollStamp(): number | null {
    return this.pending ? null : this.generation;
  }

  // Whether the answer to a poll sent with this stamp describes the current playback.
  isCurrent(stamp: number | null): boolean {
    return stamp !== null && !this.pending && stamp === this.generation;
  }

  // Taken when a poll is sent, for the position it answers: null while the latest play
  // is under way, when the slot may still answer for the track before it.
  positionStamp(): number | null {
    return this.playSettled ? this.plays : null;
  }

  // Whether the position answered to a poll sent with this stamp is that of the latest
  // play's track: not when a play began after the poll was sent, or was under way then.
  // A stop leaves it so: until the stop goes through, the track is still the one shown.
  isPositionCurrent(stamp: number | null): boolean {
    return stamp !== null && this.playSettled && stamp === this.plays;
  }

  // Whether an ended playback seen by a poll sent with this stamp may advance the queue:
  // never past a play that failed.
  mayAdvance(stamp: number | null): boolean {
    return this.isCurrent(stamp) && this.failure === null;
  }

  // Checks and sets the advancing flag in one step: two answers arriving together can
  // never both start an advance.
  beginAdvance(): boolean {
    if (this.advancing) return false;
    this.advancing = true;
    return true;
  }

  endAdvance(): void {
    this.advancing = false;
  }
}

export const onDemandPlayback = new PlaybackTracker<OnDemandTrack>();
export const localPlayback = new PlaybackTracker<LocalTrack>();
