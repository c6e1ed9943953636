// The "+" of a library row: queues its track; lit while the track is queued.

import { palette } from '../theme';
import { libraryTexts as t } from '../texts';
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

export function AddButton({ queued, onAdd }: { queued: boolean; onAdd: () => void }) {
  return (
    <button
      type="button"
      data-testid="add-to-queue"
      class={addButton}
      // The page's own tooltip (app/Tooltip): the web view's stood cut off at the
      // window's right edge, where this button is.
      data-tooltip={t.addTooltip}
      aria-label={t.addTooltip}
      aria-pressed={queued}
      onClick={(event) => {
        // Not a click on the row, which would play.
        event.stopPropagation();
        onAdd();
      }}
    >
      {t.add}
    </button>
  );
}
