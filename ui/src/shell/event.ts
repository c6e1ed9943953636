// The shell's event piece: subscribing to the program's events. Loaded on first use.

import { invoke, registerCallback, unregisterCallback } from '../bridge';

export type Unlisten = () => void;

// Subscribes `handler` to the event for any target; each emission hands it the event's
// payload. Resolves, once the shell has confirmed, with the function that ends the
// subscription; a refused subscription rejects with the shell's failure text.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const channel = registerCallback((payload) => handler(payload as T));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: channel });
  } catch (error) {
    unregisterCallback(channel);
    throw error;
  }
  return () => {
    // Deliveries stop at once on this side, whatever the shell answers.
    unregisterCallback(channel);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
