// Own music (tab "dateien"): a chosen folder's files, their concert pitch measured by the
// program and kept in `analysisCache`, queued in `localQueue` and played from their
// measured pitch to the chosen one, with the player bar and the automatic advance.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { analyzeLocalTrack, getLocalPosition, playLocalTrack, scanLocalDirectory, seekLocal, stopLocal } from '../commands';
import { formatHz1 } from '../format';
import { AddButton } from '../player/AddButton';
import { ContextMenu } from '../player/ContextMenu';
import { bareButton, libraryListArea, libraryView, rowLine } from '../player/look';
import { localPlayback } from '../player/playbackTracker';
import { memo } from '../player/memo';
import { QueuePlayerBar } from '../player/QueuePlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { matchesSearch } from '../player/search';
import { SearchField } from '../player/SearchField';
import { RowBlocks, type RowHeights } from '../player/RowBlocks';
import { addRule, rowClass } from '../player/rowSheet';
import { RowStore, useRowStore } from '../player/rowStore';
import { TrackRow } from '../player/TrackRow';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import { useStableHandlers } from '../player/useStableHandlers';
import { isPitchAnalysis, type LocalTrack, type PitchAnalysis } from '../records';
import { analysisCache } from '../stores/analysisCache';
import { localQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

// How long "{count} analysiert" stays.
export const ANALYZED_STATUS_MS = 3000;

const trackKey = (file: LocalTrack) => file.path;
const trackTitle = (file: LocalTrack) => file.filename;

const analysisOf = (file: LocalTrack): PitchAnalysis | null => (isPitchAnalysis(file.kammerton) ? file.kammerton : null);

const hzText = (hz: number | null) => (hz === null ? t.unknownHz : formatHz1(hz));

export const pitchSubtitle = (analysis: PitchAnalysis, effectiveHz: number | null) =>
  t.pitchSubtitle(formatHz1(analysis.kammerton_hz), hzText(effectiveHz));

export const analysisLine = (analysis: PitchAnalysis) =>
  t.analysisLine(formatHz1(analysis.kammerton_hz), analysis.nearest_tuning, Math.round(analysis.confidence * 100));

const smallFramedButton = (enabled: boolean) => ({
  ...bareButton,
  flexShrink: 0,
  padding: '3px 8px',
  fontSize: '12px',
  fontFamily: typefaces.mono,
  color: enabled ? palette.green : palette.textDim,
  border: `1px solid ${palette.border}`,
  borderRadius: '3px',
  cursor: enabled ? 'pointer' : 'default',
  lineHeight: '14px',
});

// A row's fixed height (see TrackRow): 10 px above and below, the title's line and, once
// analysed, the analysis line; the button beside them is never higher. The lines' heights
// are set, so the rows hold them in any font.
const TITLE_LINE_PX = 20;
const ANALYSIS_LINE_PX = 15;
const ANALYZE_BUTTON_PX = 22;
const fileRowHeight = (analysed: boolean) =>
  20 + (analysed ? TITLE_LINE_PX + ANALYSIS_LINE_PX : Math.max(TITLE_LINE_PX, ANALYZE_BUTTON_PX));

type RowMark = 'current' | 'queued' | 'analysing';
// The listed files' latest records by path (an analysis replaces a record by a copy that
// carries it) and their marks.
type Rows = RowStore<LocalTrack, RowMark>;
type RowActions = {
  play: (file: LocalTrack) => void;
  add: (file: LocalTrack) => void;
  analyze: (file: LocalTrack) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, file: LocalTrack) => void;
};
// `file` is the record as the scan listed it; the row shows the latest one.
type RowProps = { file: LocalTrack; rows: Rows; actions: RowActions };

// The row's parts, as classes of the row sheet (see rowSheet).
const rowText = rowClass('file-text', { flex: '1 1 auto', minWidth: 0 });
const rowTitleLine = rowClass('file-title-line', { display: 'flex', alignItems: 'center', gap: '8px', minWidth: 0 });
const rowTitle = rowClass('file-title', rowLine(16, TITLE_LINE_PX, palette.text, typefaces.ui));
const lossyBadge = rowClass('file-lossy', {
  flexShrink: 0,
  fontSize: '10px',
  fontFamily: typefaces.mono,
  color: palette.danger,
  border: `1px solid ${palette.danger}`,
  borderRadius: '3px',
  padding: '0 4px',
});
const rowAnalysis = rowClass('file-analysis', rowLine(13, ANALYSIS_LINE_PX, palette.green, typefaces.mono));
const analyzeButton = rowClass('file-analyze', smallFramedButton(true));
addRule(`.${analyzeButton}:disabled`, { color: palette.textDim, cursor: 'default' });

const FileRow = memo(function FileRow({ file: scanned, rows, actions }: RowProps) {
  useRowStore(rows, scanned.path);
  const file = rows.record(scanned.path) ?? scanned;
  const analysis = analysisOf(file);
  const analysing = rows.has('analysing', file.path);
  return (
    <TrackRow
      data-testid="file-row"
      data-path={file.path}
      current={rows.has('current', file.path)}
      height={fileRowHeight(analysis !== null)}
      onPlay={() => actions.play(file)}
      onMenu={(event) => actions.menu(event, file)}
    >
      <div class={rowText}>
        <div class={rowTitleLine}>
          <span data-testid="row-title" class={rowTitle}>
            {file.filename}
          </span>
          {file.is_lossy_warning && (
            <span data-testid="lossy-badge" class={lossyBadge}>
              {t.lossy}
            </span>
          )}
        </div>
        {analysis !== null && (
          <div data-testid="row-analysis" class={rowAnalysis}>
            {analysisLine(analysis)}
          </div>
        )}
      </div>
      {analysis !== null ? (
        <AddButton queued={rows.has('queued', file.path)} onAdd={() => actions.add(file)} />
      ) : (
        <button
          type="button"
          data-testid="analyze"
          class={analyzeButton}
          disabled={analysing}
          onClick={(event) => {
            event.stopPropagation();
            actions.analyze(file);
          }}
        >
          {analysing ? t.analyzing : t.analyze}
        </button>
      )}
    </TrackRow>
  );
});

// A row's height follows its latest record, which an analysis replaces.
const rowHeights = (rows: Rows): RowHeights<LocalTrack> => ({
  height: (file) => fileRowHeight(analysisOf(rows.record(file.path) ?? file) !== null),
  key: trackKey,
  subscribe: (key, listener) => rows.subscribe(key, listener),
});

// Renders again only for another list (a new scan or search), never for the view's
// other changes.
const FileRows = memo(function FileRows({ files, rows, actions }: { files: LocalTrack[]; rows: Rows; actions: RowActions }) {
  const heights = useMemo(() => rowHeights(rows), [rows]);
  return (
    <RowBlocks
      items={files}
      renderRow={(file) => <FileRow key={file.path} file={file} rows={rows} actions={actions} />}
      rowHeight={heights}
    />
  );
});

// Analyses under way by path, for the whole page: a file asked for again while its
// analysis runs (a row click during "Alle analysieren", a view shown again) waits for
// that one instead of being analysed twice at once. Each successful result goes into
// the cache, also when no view is left to show it.
const analysesUnderWay = new Map<string, Promise<PitchAnalysis | null>>();

function analyzeOnce(path: string): Promise<PitchAnalysis | null> {
  const running = analysesUnderWay.get(path);
  if (running !== undefined) return running;
  const analysis = analyzeLocalTrack({ path }).then(
    (answer) => {
      // An analysis without a usable pitch counts as none: nothing could play from it.
      if (!isPitchAnalysis(answer)) return null;
      analysisCache.set(path, answer);
      return answer;
    },
    (error) => {
      console.error(t.analyzeFailedLog, error);
      return null;
    },
  );
  analysesUnderWay.set(path, analysis);
  // Registered first, so the entry is gone before any caller goes on with the result.
  void analysis.then(() => analysesUnderWay.delete(path));
  return analysis;
}

export function LocalMusicView({ effectiveHz }: { effectiveHz: number | null }) {
  // The list in scan order, as the scan answered it; the latest records are in `rowStore`.
  const [files, setFiles] = useState<LocalTrack[]>([]);
  const [search, setSearch] = useState('');
  const [scanning, setScanning] = useState(false);
  // Whether an analysis of this view is under way, and how many listed files have none.
  const [analysing, setAnalysingState] = useState(false);
  const [unanalysed, setUnanalysed] = useState(0);
  const [status, setStatusState] = useState('');
  const [showingQueue, setShowingQueue] = useState(false);
  const [rowStore] = useState((): Rows => new RowStore());

  // The list as last set, read by work that outlives a render: an analysis writes into
  // the list that stands when it ends, never into one taken before a newer scan.
  const filesNow = useRef<LocalTrack[]>([]);
  const latestScan = useRef(0);
  const analysingAll = useRef(false);
  // The files this view waits for an analysis of, by path: a newer scan may change
  // positions meanwhile. Each is marked "..." until its own analysis ends.
  const analysingPaths = useRef(new Set<string>());
  const statusTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    const timers = statusTimers.current;
    return () => {
      shown.current = false;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  // Work that goes on after the view was left still fills the cache, but no longer the
  // view.
  const replaceFiles = (next: LocalTrack[]) => {
    filesNow.current = next;
    rowStore.setRecords(new Map(next.map((file) => [file.path, file])));
    if (!shown.current) return;
    setFiles(next);
    setUnanalysed(next.filter((file) => analysisOf(file) === null).length);
  };
  const setStatus = (text: string) => {
    if (shown.current) setStatusState(text);
  };
  const markAnalysing = (path: string, on: boolean) => {
    const paths = analysingPaths.current;
    if (on) paths.add(path);
    else paths.delete(path);
    rowStore.mark('analysing', paths);
    // "Alle analysieren" stays disabled from its first file to its last, not only while
    // each one runs.
    if (shown.current) setAnalysingState(paths.size > 0 || analysingAll.current);
  };

  const chooseMusicFolder = async () => {
    let folder: string | null;
    try {
      const { open } = await import('../shell/dialog');
      folder = await open({ directory: true, multiple: false, title: t.folderDialogTitle });
    } catch (error) {
      console.error(t.folderDialogFailedLog, error);
      return;
    }
    if (typeof folder !== 'string') return;
    // Scans may overlap; only the answer to the latest choice may replace the list.
    const mine = ++latestScan.current;
    if (shown.current) setScanning(true);
    try {
      const tracks = await scanLocalDirectory({ path: folder });
      if (mine === latestScan.current) {
        replaceFiles(
          tracks.map((file) => {
            const cached = analysisCache.get(file.path);
            return cached === null ? file : { ...file, kammerton: cached };
          }),
        );
      }
    } catch (error) {
      console.error(t.scanFailedLog, error);
    } finally {
      if (mine === latestScan.current && shown.current) setScanning(false);
    }
  };

  const analyzeLocalFile = async (file: LocalTrack): Promise<PitchAnalysis | null> => {
    markAnalysing(file.path, true);
    const analysis = await analyzeOnce(file.path);
    const listed = rowStore.record(file.path);
    if (analysis !== null && listed !== undefined && listed.kammerton !== analysis) {
      if (analysisOf(listed) === null && shown.current) setUnanalysed((count) => count - 1);
      rowStore.setRecord(file.path, { ...listed, kammerton: analysis });
    }
    markAnalysing(file.path, false);
    return analysis;
  };

  const analyzeAllFiles = async () => {
    // A second press before the button has turned disabled would run two at once.
    if (analysingAll.current) return;
    analysingAll.current = true;
    try {
      const list = filesNow.current;
      setStatus(t.statusAnalyzing);
      let count = 0;
      for (let i = 0; i < list.length; i++) {
        // The file's latest record: one analysed meanwhile (by its own button or a
        // play) is not analysed again.
        const file = rowStore.record(list[i].path) ?? list[i];
        if (analysisOf(file) !== null) continue;
        setStatus(t.statusAnalyzingOf(i + 1, list.length));
        // Only files that were analysed count: a failed one is no "analysiert".
        if ((await analyzeLocalFile(file)) !== null) count += 1;
      }
      setStatus(t.statusAnalyzed(count));
      if (shown.current) {
        const timer = setTimeout(() => {
          statusTimers.current.delete(timer);
          setStatus('');
        }, ANALYZED_STATUS_MS);
        statusTimers.current.add(timer);
      }
    } finally {
      analysingAll.current = false;
      if (shown.current) setAnalysingState(analysingPaths.current.size > 0);
    }
  };

  // The pitch at the moment of the call, also after an analysis that took a while.
  const latestHz = useRef(effectiveHz);
  latestHz.current = effectiveHz;

  const playback = useQueuePlayback({
    queue: localQueue,
    tracker: localPlayback,
    trackKey,
    play: async (file, clearPosition, isLatest) => {
      const inList = rowStore.record(file.path);
      // The file's own analysis, else the cached one, else (only for a file of the list
      // shown) one made now; a file with none plays without a pitch change.
      let analysis = analysisOf(file) ?? analysisCache.get(file.path);
      // While "Alle analysieren" runs, its progress stays in the status line.
      if (analysis === null && inList !== undefined) {
        if (!analysingAll.current) setStatus(t.statusAnalyzing);
        analysis = await analyzeLocalFile(inList);
        if (!analysingAll.current) setStatus('');
      }
      // Shared records: where this is also the queue's entry, bar and list show it too.
      if (analysis !== null && analysisOf(file) === null) file.kammerton = analysis;
      // A play or stop that came while the analysis ran has the last word.
      if (!isLatest()) return null;
      clearPosition();
      try {
        await playLocalTrack({ path: file.path, sourceHz: analysis === null ? null : analysis.kammerton_hz, targetHz: latestHz.current });
        return null;
      } catch (error) {
        console.error(t.localPlayFailedLog, error);
        return String(error);
      }
    },
    getPosition: getLocalPosition,
    stop: stopLocal,
    seek: seekLocal,
  });
  const { queueState, current } = playback;
  const rowMenu = useRowMenu(localQueue, playback.playNow);

  const rows = useMemo(() => files.filter((file) => matchesSearch(search, [file.filename])), [files, search]);
  const currentPath = current === null ? null : current.path;
  const currentAnalysis = current === null ? null : analysisOf(current);
  const showAnalyzeAll = !showingQueue && files.length > 0 && unanalysed > 0;

  // The rows' marks follow the queue; only the rows whose marks change render again.
  useLayoutEffect(() => rowStore.mark('queued', queueState.tracks.map(trackKey)), [queueState.tracks]);
  useLayoutEffect(() => rowStore.mark('current', currentPath === null ? [] : [currentPath]), [currentPath]);
  const rowActions = useStableHandlers<RowActions>({
    play: (file) => rowMenu.play(file),
    add: (file) => rowMenu.add(file),
    analyze: (file) => void analyzeLocalFile(file),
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
          onClick={chooseMusicFolder}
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
      <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: '12px', margin: '10px 20px' }}>
        <span data-testid="counter" style={{ fontSize: '14px', fontFamily: typefaces.mono, color: palette.textDim }}>
          {showingQueue ? t.queueCounter(queueState.tracks.length) : t.filesCounter(rows.length, hzText(effectiveHz))}
        </span>
        {status !== '' && (
          <span data-testid="status" role="status" style={{ fontSize: '14px', fontFamily: typefaces.mono, color: palette.accent }}>
            {status}
          </span>
        )}
        {showAnalyzeAll && (
          <button
            type="button"
            data-testid="analyze-all"
            disabled={analysing}
            onClick={analyzeAllFiles}
            style={{ ...smallFramedButton(!analysing), fontSize: '11px' }}
          >
            {t.analyzeAll}
          </button>
        )}
      </div>
      <QueuePlayerBar
        {...playback.bar}
        currentTrack={current}
        displayTitle={current === null ? '' : current.filename}
        displaySub={currentAnalysis === null ? '' : pitchSubtitle(currentAnalysis, effectiveHz)}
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
        <div data-testid="library-list" style={libraryListArea(rows.length)}>
          <FileRows files={rows} rows={rowStore} actions={rowActions} />
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
