// The "+" of a library row, as markup for the row's inside (see html): queues its track
// (`data-action="add"`, see rowEvents); lit while the track is queued.

import { palette } from '../theme';
import { libraryTexts as t } from '../texts';
import { escapeHtml } from './html';
import { bareButton } from './look';
import { addRule, rowClass } from './rowSheet';

// The "+" at rest: the dim text colour at half strength. A colour, not an opacity below
// 1: each change between opacity 1 and less gave the button a layer of its own or took it
// away, and WebKit then went over every row of a long list before the next frame.
const restingColor = (hex: string) =>
  `rgba(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)}, 0.5)`;

const addButton = rowClass('add', {
  ...bareButton,
  flexShrink: 0,
  padding: '0 4px',
  fontSize: '16px',
  color: restingColor(palette.textDim),
});
addRule(`.${addButton}:hover`, { color: palette.textDim });
// After the hover rule, so a queued "+" stays lit under the pointer.
addRule(`.${addButton}[aria-pressed="true"]`, { color: palette.greenLight });

const tooltip = escapeHtml(t.addTooltip);

// The tooltip is the page's own (app/Tooltip): the web view's stood cut off at the
// window's right edge, where this button is.
// `placed`: the row's class that places the button in the row, if any.
export const addButtonHtml = (queued: boolean, placed?: string): string =>
  `<button type="button" data-testid="add-to-queue" data-action="add" class="${placed === undefined ? addButton : `${addButton} ${placed}`}" data-tooltip="${tooltip}" ` +
  `aria-label="${tooltip}" aria-pressed="${queued}">${escapeHtml(t.add)}</button>`;

// Lights or darkens the "+" inside `row` for the queued mark.
export function setAddPressed(row: Element, queued: boolean): void {
  row.querySelector('[data-action="add"]')?.setAttribute('aria-pressed', String(queued));
}
