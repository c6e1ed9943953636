// Own music (tab "dateien"): a chosen folder's files, their concert pitch measured by the
// program and kept in `analysisCache`, queued in `localQueue` and played from their
// measured pitch to the chosen one, with the player bar and the automatic advance.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getLocalPosition, playLocalTrack, scanLocalDirectory, seekLocal, stopLocal } from '../commands';
import { formatHz1 } from '../format';
import { ContextMenu } from '../player/ContextMenu';
import { bareButton, libraryListArea, libraryView } from '../player/look';
import { localPlayback } from '../player/playbackTracker';
import { QueuePlayerBar } from '../player/QueuePlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { searchIndex } from '../player/search';
import { SearchField } from '../player/SearchField';
import { RowStore } from '../player/rowStore';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import { useStableHandlers } from '../player/useStableHandlers';
import type { LocalTrack, PitchAnalysis } from '../records';
import { analyzeOnce } from '../stores/analysesUnderWay';
import { analysisCache } from '../stores/analysisCache';
import { localQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { AnalysesNotKept } from './AnalysesNotKept';
import { analysisOf, FileRows, smallFramedButton, type FileRowActions, type FileRowStore } from './FileRow';

// How long "{count} analysiert" stays.
export const ANALYZED_STATUS_MS = 3000;

const trackKey = (file: LocalTrack) => file.path;
const trackTitle = (file: LocalTrack) => file.filename;
const searchFields = (file: LocalTrack) => [file.filename];

const hzText = (hz: number | null) => (hz === null ? t.unknownHz : formatHz1(hz));

export const pitchSubtitle = (analysis: PitchAnalysis, effectiveHz: number | null) =>
  t.pitchSubtitle(formatHz1(analysis.kammerton_hz), hzText(effectiveHz));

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
  const [rowStore] = useState((): FileRowStore => new RowStore());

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

  // The files the search leaves; only those of them near sight have rows.
  const index = useMemo(() => searchIndex(files, searchFields), [files]);
  const shownFiles = useMemo(() => index.matching(search), [index, search]);
  const shownCount = shownFiles.length;
  const currentPath = current === null ? null : current.path;
  const currentAnalysis = current === null ? null : analysisOf(current);
  const showAnalyzeAll = !showingQueue && files.length > 0 && unanalysed > 0;

  // The rows' marks follow the queue; only the rows whose marks change render again.
  useLayoutEffect(() => rowStore.markList('queued', queueState.tracks, trackKey), [queueState.tracks]);
  useLayoutEffect(() => rowStore.mark('current', currentPath === null ? [] : [currentPath]), [currentPath]);
  const rowActions = useStableHandlers<FileRowActions>({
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
          {showingQueue ? t.queueCounter(queueState.tracks.length) : t.filesCounter(shownCount, hzText(effectiveHz))}
        </span>
        {!showingQueue && <AnalysesNotKept />}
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
        <div data-testid="library-list" style={libraryListArea(shownCount)}>
          <FileRows files={shownFiles} rows={rowStore} actions={rowActions} />
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
