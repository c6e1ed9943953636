// The "+" of a library row: queues its track; lit while the track is queued.

import { palette } from '../theme';
import { libraryTexts as t } from '../texts';
import { bareButton } from './look';
import { useHover } from './useHover';

// The "+" at rest: the dim text colour at half strength. A colour, not an opacity below
// 1: each change between opacity 1 and less gave the button a layer of its own or took it
// away, and WebKit then went over every row of a long list before the next frame.
const restingColor = (hex: string) =>
  `rgba(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)}, 0.5)`;

export function AddButton({ queued, onAdd }: { queued: boolean; onAdd: () => void }) {
  const [hovered, hover] = useHover();
  return (
    <button
      type="button"
      data-testid="add-to-queue"
      title={t.addTooltip}
      aria-label={t.addTooltip}
      aria-pressed={queued}
      onClick={(event) => {
        // Not a click on the row, which would play.
        event.stopPropagation();
        onAdd();
      }}
      {...hover}
      style={{
        ...bareButton,
        flexShrink: 0,
        padding: '0 4px',
        fontSize: '16px',
        color: queued ? palette.greenLight : hovered ? palette.textDim : restingColor(palette.textDim),
      }}
    >
      {t.add}
    </button>
  );
}
