// Binds a view to a queue: the view renders the queue's current state and re-renders on
// every published state; the listener goes with the view. Operations are called on the
// queue instance itself.

import { useEffect, useState } from 'preact/hooks';
import type { QueueState, QueueStore } from './queueStore';

export function useQueue<T extends object>(queue: QueueStore<T>): QueueState<T> {
  const [state, setState] = useState(queue.getState);
  useEffect(() => {
    // A change between the first render and this effect is picked up here.
    setState(queue.getState());
    return queue.subscribe(setState);
  }, [queue]);
  return state;
}
