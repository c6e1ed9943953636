// Handlers whose identities stay for the component's life and that always run the
// latest render's code: what memoised rows are given, so a re-render of their list
// hands them the same props.

import { useRef } from 'preact/hooks';

type Handlers = Record<string, (...args: never[]) => unknown>;

export function useStableHandlers<H extends Handlers>(handlers: H): H {
  const latest = useRef(handlers);
  latest.current = handlers;
  const stable = useRef<H | null>(null);
  if (stable.current === null) {
    const wrapped: Record<string, unknown> = {};
    for (const name of Object.keys(handlers)) {
      wrapped[name] = (...args: never[]) => latest.current[name](...args);
    }
    stable.current = wrapped as H;
  }
  return stable.current;
}
