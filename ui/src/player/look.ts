// Styles shared by the library views and their player pieces.

import type { JSX } from 'preact';

type Style = JSX.CSSProperties;

export const bareButton: Style = {
  background: 'none',
  border: 'none',
  padding: 0,
  color: 'inherit',
  font: 'inherit',
  cursor: 'pointer',
};

export const oneLine: Style = {
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
};

// One line of a row's text, cut with an ellipsis, in a line box of a set height.
export const rowLine = (fontSize: number, lineHeight: number, color: string, fontFamily?: string): Style => ({
  ...oneLine,
  fontSize: `${fontSize}px`,
  lineHeight: `${lineHeight}px`,
  ...(fontFamily === undefined ? {} : { fontFamily }),
  color,
});

// The scrolling area of a library list or a queue: the header, panels, tabs and player
// bar above take about 420 px of the window.
export const listArea: Style = {
  maxHeight: 'calc(100vh - 420px)',
  overflowY: 'auto',
};

// A library list past this many rows fills its area at any usual window height.
export const LONG_LIST_ROWS = 50;

// The area of such a list, as high as `listArea` lets a full one grow, with its size
// contained: a change inside one row then lays out that row, not all rows. Without the
// containment WebKit laid out every row again for each change in any one of them
// (about 30 µs a row, so 150 ms for one analysis result with 5,000 files listed).
export const longListArea: Style = {
  height: 'calc(100vh - 420px)',
  overflowY: 'auto',
  contain: 'strict',
};

export const libraryListArea = (rows: number): Style => (rows > LONG_LIST_ROWS ? longListArea : listArea);
