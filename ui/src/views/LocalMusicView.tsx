// Own music (tab "dateien"): a chosen folder's files, their concert pitch measured by the
// program and kept in `analysisCache`, queued in `localQueue` and played from their
// measured pitch to the chosen one, with the player bar and the automatic advance. What
// it does is `LocalMusicStore`'s work; the view shows it.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getLocalPosition, seekLocal, stopLocal } from '../commands';
import { formatHz1 } from '../format';
import { ContextMenu } from '../player/ContextMenu';
import { bareButton, libraryListArea, libraryView, oneLine } from '../player/look';
import { localPlayback } from '../player/playbackTracker';
import { QueuePlayerBar } from '../player/QueuePlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { searchIndex } from '../player/search';
import { SearchField } from '../player/SearchField';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import { useStableHandlers } from '../player/useStableHandlers';
import { useValue } from '../player/valueStore';
import { analysisOf, type LocalTrack, type PitchAnalysis } from '../records';
import { LocalMusicStore, unretunedPlay } from '../stores/localMusicStore';
import { localQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { AnalysesNotKept } from './AnalysesNotKept';
import { FileRows, smallFramedButton, type FileRowActions } from './FileRow';

const trackKey = (file: LocalTrack) => file.path;
const trackTitle = (file: LocalTrack) => file.filename;
const searchFields = (file: LocalTrack) => [file.filename];

const hzText = (hz: number | null) => (hz === null ? t.unknownHz : formatHz1(hz));

export const pitchSubtitle = (analysis: PitchAnalysis, effectiveHz: number | null) =>
  t.pitchSubtitle(formatHz1(analysis.kammerton_hz), hzText(effectiveHz));

// The bar's line: the pitch the file sounds at, which its play was sent with (`sentHz`;
// null before a play, or for a play sent before the tone of the day was known); a
// chosen pitch other than that applies from the next start, and the line says so.
export function barPitchLine(analysis: PitchAnalysis, sentHz: number | null, effectiveHz: number | null): string {
  const line = pitchSubtitle(analysis, sentHz ?? effectiveHz);
  return sentHz !== null && effectiveHz !== null && sentHz !== effectiveHz
    ? line + t.fromNextStart(formatHz1(effectiveHz))
    : line;
}

// The counter line's grid: the first line as high as the button, whether it is shown or not.
const COUNTER_LINE_PX = 22;
const STATUS_LINE_PX = 18;
const counterLines: JSX.CSSProperties = {
  display: 'grid',
  gridTemplateColumns: 'minmax(0, max-content) auto',
  gridTemplateRows: `${COUNTER_LINE_PX}px ${STATUS_LINE_PX}px`,
  columnGap: '12px',
  alignItems: 'center',
  margin: '10px 20px 4px',
};
const counterText: JSX.CSSProperties = { fontSize: '14px', lineHeight: `${STATUS_LINE_PX}px`, fontFamily: typefaces.mono };

export function LocalMusicView({ effectiveHz }: { effectiveHz: number | null }) {
  // The pitch at the moment of the call, also after an analysis that took a while.
  const latestHz = useRef(effectiveHz);
  latestHz.current = effectiveHz;
  // This showing's files, analyses and status; a view shown again starts afresh.
  const [store] = useState(() => new LocalMusicStore(() => latestHz.current));
  useEffect(() => () => store.leave(), [store]);
  const { files, scanning, analysing, unanalysed, status } = useValue(store.state);
  const rowStore = store.rows;
  const [search, setSearch] = useState('');
  const [showingQueue, setShowingQueue] = useState(false);

  const playback = useQueuePlayback({
    queue: localQueue,
    tracker: localPlayback,
    trackKey,
    play: store.play,
    getPosition: getLocalPosition,
    stop: stopLocal,
    seek: seekLocal,
  });
  const { queueState, shown: barTrack } = playback;
  const rowMenu = useRowMenu(localQueue, playback.playNow);

  // The files the search leaves; only those of them near sight have rows.
  const index = useMemo(() => searchIndex(files, searchFields), [files]);
  const shownFiles = useMemo(() => index.matching(search), [index, search]);
  const shownCount = shownFiles.length;
  // The row of the file the bar names: the one that sounds.
  const currentPath = barTrack === null ? null : barTrack.path;
  const barAnalysis = barTrack === null ? null : analysisOf(barTrack);
  // The file the bar names was sent to play as recorded, and no failure stands in its place.
  const unretuned = useValue(unretunedPlay) === currentPath && currentPath !== null && playback.bar.failure === null;
  const showAnalyzeAll = !showingQueue && files.length > 0 && unanalysed > 0;
  const counter = showingQueue ? t.queueCounter(queueState.tracks.length) : t.filesCounter(shownCount, hzText(effectiveHz));

  // The rows' marks follow the queue; only the rows whose marks change render again.
  useLayoutEffect(() => rowStore.markList('queued', queueState.tracks, trackKey), [queueState.tracks]);
  useLayoutEffect(() => rowStore.mark('current', currentPath === null ? [] : [currentPath]), [currentPath]);
  const rowActions = useStableHandlers<FileRowActions>({
    play: (file) => rowMenu.play(file),
    add: (file) => rowMenu.add(file),
    analyze: (file) => void store.analyzeLocalFile(file),
    menu: (event, file) => rowMenu.openFor(event, file),
  });
  const queueSub = (file: LocalTrack) => {
    const analysis = analysisOf(file);
    return analysis === null ? t.notAnalyzed : pitchSubtitle(analysis, effectiveHz);
  };

  return (
    <section data-view="dateien" style={libraryView}>
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px', margin: '0 20px' }}>
        <button
          type="button"
          data-testid="folder-button"
          onClick={store.chooseMusicFolder}
          style={{
            ...bareButton,
            flexShrink: 0,
            padding: '7px 12px',
            fontSize: '13px',
            fontFamily: typefaces.ui,
            textTransform: 'uppercase',
            letterSpacing: '2px',
            color: palette.greenLight,
            border: `1px solid ${palette.green}`,
            borderRadius: '4px',
          }}
        >
          {scanning ? t.folderScanning : t.folderButton}
        </button>
        <SearchField value={search} onInput={setSearch} />
        <QueueToggle length={queueState.tracks.length} showingQueue={showingQueue} onToggle={() => setShowingQueue(!showingQueue)} />
      </div>
      {/* The counter and "Alle analysieren" on one line, the status on a line of its own
          below, kept while empty: none of them wraps or moves the list when a status or
          the button comes and goes, at any width the window takes. */}
      <div style={counterLines}>
        <span data-testid="counter" title={counter} style={{ ...oneLine, ...counterText, color: palette.textDim }}>
          {counter}
        </span>
        {showAnalyzeAll && (
          <button
            type="button"
            data-testid="analyze-all"
            disabled={analysing}
            onClick={store.analyzeAllFiles}
            style={{ ...smallFramedButton(!analysing), fontSize: '11px', whiteSpace: 'nowrap', justifySelf: 'start' }}
          >
            {t.analyzeAll}
          </button>
        )}
        <span data-testid="status" role="status" title={status} style={{ ...oneLine, ...counterText, gridColumn: '1 / -1', color: palette.accent }}>
          {status}
        </span>
        {/* Once the storage gave up older analyses: a line of its own below, for the rest of the page load. */}
        {!showingQueue && <AnalysesNotKept style={{ ...oneLine, ...counterText, gridColumn: '1 / -1' }} />}
      </div>
      <QueuePlayerBar
        {...playback.bar}
        displayTitle={barTrack === null ? '' : barTrack.filename}
        displaySub={
          unretuned ? t.playingUnretuned : barAnalysis === null ? '' : barPitchLine(barAnalysis, playback.shownTargetHz, effectiveHz)
        }
      />
      {showingQueue ? (
        <QueueList
          queue={queueState.tracks}
          currentIndex={queueState.currentIndex}
          onPlay={(file) => playback.playNow(file)}
          onRemove={localQueue.removeAt}
          onClear={localQueue.clear}
          trackKey={trackKey}
          trackTitle={trackTitle}
          trackSub={queueSub}
        />
      ) : (
        <div data-testid="library-list" style={libraryListArea(shownCount)}>
          <FileRows files={shownFiles} rows={rowStore} failures={store.failureOf} actions={rowActions} />
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
