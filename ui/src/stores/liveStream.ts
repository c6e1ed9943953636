// The live stream as the page knows it, kept for the page's life: the live view shows it
// whenever it is shown, so a stream that plays on while another tab is shown is still
// shown as playing (with its stop) when the view comes back. The program tells the page
// of a stream that ended without the page's own stop: "stream-stopped" when another
// source or the tuning tone stopped it, or the station ended it, and "playback-failed"
// when its sound device did.

import { getNowPlaying, playStream, stopStream } from '../commands';
import { ValueStore } from '../player/valueStore';
import { isSongData, type SongData } from '../records';
import { texts } from '../texts';

export const STREAM_STOPPED_EVENT = 'stream-stopped';

// What the latest press has brought about so far; ❚❚ stands while playing or stopping.
export type Phase = 'idle' | 'connecting' | 'playing' | 'stopping';

export type LiveState = {
  phase: Phase;
  // The status line: "Bereit", "Verbinde...", "Verbunden" or "Fehler: " and the text.
  status: string;
  // The song on air as last told; shown only while playing.
  song: SongData | null;
};

const ready: LiveState = { phase: 'idle', status: texts.liveReady, song: null };

export class LiveStream {
  readonly state = new ValueStore<LiveState>(ready);
  // Presses are numbered; only the answers to the latest one may change what is shown.
  private lastPress = 0;
  // A device lost while ▶ still waits for its answer is the stream that answer starts
  // (the program tells nothing of a stream it was told to stop): the answer then shows
  // the failure.
  private lostWhileConnecting: string | null = null;

  private update(change: Partial<LiveState>): void {
    this.state.set({ ...this.state.get(), ...change });
  }

  private showFailure(text: string): void {
    this.update({ phase: 'idle', status: texts.liveErrorBefore + text, song: null });
  }

  // ▶ starts (also while "Verbinde..." stands: the press starts the stream once more,
  // as the back end's stop rule allows); ❚❚ stops, also while a stop is under way.
  press = async (): Promise<void> => {
    const mine = ++this.lastPress;
    const isLatest = () => this.lastPress === mine;
    const { phase } = this.state.get();
    if (phase === 'idle' || phase === 'connecting') {
      this.lostWhileConnecting = null;
      this.update({ phase: 'connecting', status: texts.liveConnecting });
      try {
        await playStream();
      } catch (error) {
        if (isLatest()) this.update({ phase: 'idle', status: texts.liveErrorBefore + String(error) });
        return;
      }
      if (!isLatest()) return;
      if (this.lostWhileConnecting !== null) {
        this.showFailure(this.lostWhileConnecting);
        return;
      }
      this.update({ phase: 'playing', status: texts.liveConnected });
      await this.askForSong(isLatest);
    } else {
      this.update({ phase: 'stopping' });
      try {
        await stopStream();
      } catch (error) {
        console.error(error);
      }
      if (isLatest()) this.state.set(ready);
    }
  };

  // The song on air, asked for once: after a start, and when the view is shown again
  // over a stream that played on meanwhile (its songs came while nobody listened).
  askForSong = async (isCurrent: () => boolean = () => true): Promise<void> => {
    try {
      const current = await getNowPlaying();
      if (isCurrent() && this.state.get().phase === 'playing' && isSongData(current)) this.update({ song: current });
    } catch {
      // The song comes with the next event.
    }
  };

  // Each "now-playing" event, whatever the phase; shown only while playing.
  songOnAir = (song: SongData): void => this.update({ song });

  // The stream's sound device ended it.
  deviceLost = (text: string): void => {
    const { phase } = this.state.get();
    if (phase === 'playing') this.showFailure(text);
    else if (phase === 'connecting') this.lostWhileConnecting = text;
  };

  // The program stopped the stream, or the stream ended. While a press is under way
  // the stream told of is the one that press replaces or stops, and its answer decides.
  stopped = (): void => {
    if (this.state.get().phase === 'playing') this.state.set(ready);
  };
}

export const liveStream = new LiveStream();

// Subscribes for the page's life; resolves with the end of the subscription. A refused
// subscription is written to the console: without it the view would go on showing a
// stream that another source has stopped.
export async function listenForStreamStops(stream: LiveStream = liveStream): Promise<(() => void) | null> {
  try {
    const { listen } = await import('../shell/event');
    return await listen<unknown>(STREAM_STOPPED_EVENT, () => stream.stopped());
  } catch (error) {
    console.error(texts.streamStopsLog, error);
    return null;
  }
}
