// The list of a play queue: the current entry marked and kept in view, each entry
// playable and removable, and the whole queue clearable. Presses are reported; nothing
// here plays or stops. Only the entries in and near sight have rows (see WindowedList).

import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { bareButton, listArea, oneLine, queueColumn } from './look';
import { QUEUE_ROW_PX, queueLines, TrackRow } from './TrackRow';
import { WindowedList } from './WindowedList';
import { useHover } from './useHover';

type Props<T> = {
  queue: T[];
  currentIndex: number;
  onPlay: (track: T, index: number) => void;
  onRemove: (index: number) => void;
  onClear: () => void;
  trackKey: (track: T) => string;
  trackTitle: (track: T) => string;
  trackSub: (track: T) => string;
};

const queueRowHeight = () => QUEUE_ROW_PX;

type RowProps = { index: number; current: boolean; title: string; sub: string; onPlay: () => void; onRemove: () => void };

function QueueRow({ index, current, title, sub, onPlay, onRemove }: RowProps) {
  const [removeHovered, removeHover] = useHover();
  return (
    <TrackRow data-testid="queue-row" current={current} onPlay={onPlay} compact>
      <span
        style={{
          width: '24px',
          flexShrink: 0,
          fontSize: '12px',
          fontFamily: typefaces.mono,
          fontWeight: current ? 'bold' : 'normal',
          color: current ? palette.greenLight : palette.textDim,
        }}
      >
        {current ? t.queueCurrent : String(index + 1)}
      </span>
      <div style={{ flex: '1 1 auto', minWidth: 0 }}>
        <div style={{ ...oneLine, fontSize: '15px', lineHeight: queueLines.title, fontFamily: typefaces.ui, color: palette.text }}>{title}</div>
        <div style={{ ...oneLine, fontSize: '13px', lineHeight: queueLines.sub, color: palette.textMuted }}>{sub}</div>
      </div>
      <button
        type="button"
        data-testid="queue-remove"
        onClick={(event) => {
          event.stopPropagation();
          onRemove();
        }}
        {...removeHover}
        style={{ ...bareButton, fontSize: '14px', color: palette.textDim, opacity: removeHovered ? 1 : 0.4 }}
      >
        {t.queueRemove}
      </button>
    </TrackRow>
  );
}

export function QueueList<T>({ queue, currentIndex, onPlay, onRemove, onClear, trackKey, trackTitle, trackSub }: Props<T>) {
  return (
    <div data-testid="queue-list" style={queueColumn}>
      <div style={listArea}>
        {queue.length === 0 ? (
          <p data-testid="queue-empty" style={{ textAlign: 'center', fontSize: '15px', color: palette.textDim, padding: '24px 0' }}>
            {t.queueEmpty}
          </p>
        ) : (
          <WindowedList
            items={queue}
            keyOf={trackKey}
            heightOf={queueRowHeight}
            // When the list is shown (a restored queue's current entry may be far down)
            // and when the current entry or the queue changes; only the list's own area
            // scrolls, not the page around it.
            revealIndex={currentIndex}
            renderRow={(track, index) => (
              <QueueRow
                index={index}
                current={index === currentIndex}
                title={trackTitle(track)}
                sub={trackSub(track)}
                onPlay={() => onPlay(track, index)}
                onRemove={() => onRemove(index)}
              />
            )}
          />
        )}
      </div>
      {queue.length > 0 && (
        <div style={{ textAlign: 'center', padding: '8px 0' }}>
          <button
            type="button"
            data-testid="queue-clear"
            onClick={onClear}
            style={{ ...bareButton, fontSize: '13px', fontFamily: typefaces.mono, color: palette.textDim }}
          >
            {t.queueClear}
          </button>
        </div>
      )}
    </div>
  );
}
