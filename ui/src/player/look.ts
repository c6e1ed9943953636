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

// The scrolling area of a library list or a queue: the header, panels, tabs and player
// bar above take about 420 px of the window.
export const listArea: Style = {
  maxHeight: 'calc(100vh - 420px)',
  overflowY: 'auto',
};
