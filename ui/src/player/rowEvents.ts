// The presses on the rows of a library list, taken once for the whole list rather than
// by listeners of every row: with 25,000 rows, each row's own handlers and the markup
// objects behind them cost the page about 200 MiB. A row carries its key in an
// attribute; a part of it that does something else than play carries `data-action`.

import type { JSX } from 'preact';

type MouseHandler = (event: JSX.TargetedMouseEvent<HTMLElement>) => void;

export type RowPresses<T> = {
  play: (record: T) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, record: T) => void;
  // By `data-action`; a disabled part does nothing.
  actions: Record<string, (record: T) => void>;
};

export function rowEvents<T>(
  keyAttribute: string,
  recordOf: (key: string) => T | undefined,
  presses: RowPresses<T>,
): { onClick: MouseHandler; onContextMenu: MouseHandler } {
  const pressed = (event: JSX.TargetedMouseEvent<HTMLElement>) => {
    const target = event.target as Element;
    const row = target.closest(`[${keyAttribute}]`);
    if (row === null || !event.currentTarget.contains(row)) return null;
    const record = recordOf(row.getAttribute(keyAttribute) as string);
    if (record === undefined) return null;
    const part = target.closest<HTMLElement>('[data-action]');
    return { record, part: part !== null && row.contains(part) ? part : null };
  };
  return {
    onClick: (event) => {
      const found = pressed(event);
      if (found === null) return;
      const { record, part } = found;
      if (part === null) presses.play(record);
      else if (!(part as HTMLButtonElement).disabled) presses.actions[part.dataset.action as string]?.(record);
    },
    onContextMenu: (event) => {
      const found = pressed(event);
      if (found !== null) presses.menu(event, found.record);
    },
  };
}
