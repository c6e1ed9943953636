// What the page knows of the commands it sent to one playback slot (catalogue or own
// music), kept outside the views so that leaving and showing a view cannot lose it.
//
// Until a play has settled, the slot may still hold the session it replaces: an ended
// track there keeps answering `playing: false` through the back end's stop pause, and an
// advance on such an answer would start a second track. So a poll may advance only when
// it was sent after the latest play or stop settled and nothing was sent since.

export class PlaybackTracker {
  private latest = 0;
  private pending = false;
  // Changes whenever a command begins and whenever the latest one settles.
  private generation = 0;
  private advancing = false;

  // Runs a command that replaces or ends the slot's playback.
  track<T>(command: () => Promise<T>): Promise<T> {
    const id = ++this.latest;
    this.pending = true;
    this.generation += 1;
    const settle = () => {
      if (id !== this.latest) return;
      this.pending = false;
      this.generation += 1;
    };
    let running: Promise<T>;
    try {
      running = command();
    } catch (error) {
      settle();
      return Promise.reject(error);
    }
    return running.finally(settle);
  }

  // Taken when a poll is sent; null while a command is still under way.
  pollStamp(): number | null {
    return this.pending ? null : this.generation;
  }

  // Whether the answer to a poll sent with this stamp describes the current playback.
  isCurrent(stamp: number | null): boolean {
    return stamp !== null && !this.pending && stamp === this.generation;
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

export const onDemandPlayback = new PlaybackTracker();
export const localPlayback = new PlaybackTracker();
