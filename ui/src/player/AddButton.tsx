// The "+" of a library row: queues its track; lit while the track is queued.

import { palette } from '../theme';
import { libraryTexts as t } from '../texts';
import { bareButton } from './look';
import { useHover } from './useHover';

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
        color: queued ? palette.greenLight : palette.textDim,
        opacity: queued || hovered ? 1 : 0.5,
      }}
    >
      {t.add}
    </button>
  );
}
