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

// A library view: a column that takes the window's height left below the header
// panels and tabs, of which its list gets what its other parts leave. The page then fits
// the window whatever the player bar takes, and only the list scrolls. Spaced closely:
// at 720 px with the bar shown, a queue still shows three rows.
export const libraryView: Style = {
  display: 'flex',
  flexDirection: 'column',
  flex: '1 1 auto',
  minHeight: 0,
  padding: '8px 0 4px',
};

// The scrolling area of a library list or a queue, in a library view's column: as high
// as its rows, at most what the column leaves it.
export const listArea: Style = {
  flex: '0 1 auto',
  minHeight: 0,
  overflowY: 'auto',
};

// A queue's list with its clear button, in a library view's column.
export const queueColumn: Style = {
  display: 'flex',
  flexDirection: 'column',
  flex: '0 1 auto',
  minHeight: 0,
};

// A library list past this many rows fills its area at any usual window height.
export const LONG_LIST_ROWS = 50;

// The area of such a list, all the column leaves it, with its size contained: a change
// inside one row then lays out that row, not all rows. Without the containment WebKit
// laid out every row again for each change in any one of them (about 30 µs a row, so
// 150 ms for one analysis result with 5,000 files listed).
export const longListArea: Style = {
  flex: '1 1 0',
  minHeight: 0,
  overflowY: 'auto',
  contain: 'strict',
};

export const libraryListArea = (rows: number): Style => (rows > LONG_LIST_ROWS ? longListArea : listArea);
