// Switches a library view between its list and its queue; shows the queue's length.

import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { bareButton } from './look';

export function QueueToggle({ length, showingQueue, onToggle }: { length: number; showingQueue: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      data-testid="queue-toggle"
      aria-pressed={showingQueue}
      onClick={onToggle}
      style={{
        ...bareButton,
        flexShrink: 0,
        fontSize: '13px',
        fontFamily: typefaces.mono,
        color: showingQueue ? palette.greenLight : palette.textDim,
      }}
    >
      {length === 0 ? t.queueToggle : `${t.queueToggle} ${length}`}
    </button>
  );
}
