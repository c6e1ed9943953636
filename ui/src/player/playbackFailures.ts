// The program's "playback-failed" event: a playback that its sound device ended while it
// played ({source, text}). The page subscribes once, for its whole life, so that a view
// not shown at that moment still finds the failure in its store when it is shown again.

import { texts } from '../texts';
import { isPlainObject } from '../records';
import { liveStream } from '../stores/liveStream';
import { localPlayback, onDemandPlayback } from './playbackTracker';

export const PLAYBACK_FAILED_EVENT = 'playback-failed';

// One event's payload, handed to whoever shows that source's failure.
export function takePlaybackFailure(payload: unknown): void {
  if (!isPlainObject(payload) || typeof payload.text !== 'string') return;
  const { source, text } = payload;
  if (source === 'ondemand') onDemandPlayback.failWhilePlaying(text);
  else if (source === 'local') localPlayback.failWhilePlaying(text);
  else if (source === 'stream') liveStream.deviceLost(text);
}

// Subscribes for the page's life; resolves with the end of the subscription. A refused
// subscription is written to the console: without it a lost device shows nowhere.
export async function listenForPlaybackFailures(): Promise<(() => void) | null> {
  try {
    const { listen } = await import('../shell/event');
    return await listen<unknown>(PLAYBACK_FAILED_EVENT, takePlaybackFailure);
  } catch (error) {
    console.error(texts.playbackFailuresLog, error);
    return null;
  }
}
