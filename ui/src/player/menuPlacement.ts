// Where a context menu opens for a click at (x, y): pulled in from the right and bottom
// edges so the whole box stays in the window. 190 px leaves room for the box's 180 px
// minimum width; 140 px holds the three items.
export const MENU_EDGE_X = 190;
export const MENU_EDGE_Y = 140;

export function menuPlacement(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return { x: Math.min(x, windowWidth - MENU_EDGE_X), y: Math.min(y, windowHeight - MENU_EDGE_Y) };
}
