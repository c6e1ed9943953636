// The catalogue (tab "mediathek"): the station's on-demand tracks, searchable, queued in
// `onDemandQueue` and played retuned from the catalogue's 428.7 Hz to the chosen pitch,
// with the player bar and the automatic advance through the queue.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fetchOndemandLibrary, getOndemandPosition, playOndemandTrack, seekOndemand, stopOndemand } from '../commands';
import { formatHz1 } from '../format';
import { AddButton } from '../player/AddButton';
import { ContextMenu } from '../player/ContextMenu';
import { libraryListArea, libraryView, rowLine } from '../player/look';
import { onDemandPlayback } from '../player/playbackTracker';
import { memo } from '../player/memo';
import { QueuePlayerBar } from '../player/QueuePlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { matchesSearch } from '../player/search';
import { SearchField } from '../player/SearchField';
import { RowBlocks } from '../player/RowBlocks';
import { rowClass } from '../player/rowSheet';
import { RowStore, useRowStore } from '../player/rowStore';
import { TrackRow } from '../player/TrackRow';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import { useStableHandlers } from '../player/useStableHandlers';
import type { OnDemandTrack } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { catalogueFailureText, currentDownloadUrl, onDemandLibraryCache } from './onDemandLibrary';

const trackKey = (track: OnDemandTrack) => track.track_id;
const trackTitle = (track: OnDemandTrack) => track.title;
const trackArtist = (track: OnDemandTrack) => track.artist;

export const catalogueMatches = (search: string, track: OnDemandTrack) =>
  matchesSearch(search, [track.artist, track.title, track.album, track.label]);

// Artist, then album and year where the catalogue has them.
export function catalogueSubline(track: OnDemandTrack): string {
  let line = track.artist;
  if (track.album !== '') line += t.separator + track.album;
  if (track.year !== null && track.year !== '') line += t.separator + track.year;
  return line;
}

type RowMark = 'current' | 'queued';
type Rows = RowStore<never, RowMark>;
type RowActions = {
  play: (track: OnDemandTrack) => void;
  add: (track: OnDemandTrack) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, track: OnDemandTrack) => void;
};
type RowProps = { track: OnDemandTrack; rows: Rows; actions: RowActions };

// A row's fixed height (see TrackRow): 10 px above and below and its two lines, whose
// heights are set; the "+" beside them is lower.
const CATALOGUE_TITLE_PX = 21;
const CATALOGUE_SUB_PX = 17;
const CATALOGUE_ROW_PX = 20 + CATALOGUE_TITLE_PX + CATALOGUE_SUB_PX;

// The row's parts, as classes of the row sheet (see rowSheet).
const rowText = rowClass('track-text', { flex: '1 1 auto', minWidth: 0 });
const rowTitle = rowClass('track-title', rowLine(17, CATALOGUE_TITLE_PX, palette.text, typefaces.ui));
const rowSub = rowClass('track-sub', rowLine(14, CATALOGUE_SUB_PX, palette.textMuted));

// Catalogue records never change: a row renders again only when its marks do.
const CatalogueRow = memo(function CatalogueRow({ track, rows, actions }: RowProps) {
  useRowStore(rows, track.track_id);
  return (
    <TrackRow
      data-testid="library-row"
      data-track-id={track.track_id}
      current={rows.has('current', track.track_id)}
      height={CATALOGUE_ROW_PX}
      onPlay={() => actions.play(track)}
      onMenu={(event) => actions.menu(event, track)}
    >
      <div class={rowText}>
        <div data-testid="row-title" class={rowTitle}>
          {track.title}
        </div>
        <div data-testid="row-sub" class={rowSub}>
          {catalogueSubline(track)}
        </div>
      </div>
      <AddButton queued={rows.has('queued', track.track_id)} onAdd={() => actions.add(track)} />
    </TrackRow>
  );
});

// Renders again only for another list (a new catalogue or search), never for the
// view's other changes.
const CatalogueRows = memo(function CatalogueRows({ tracks, rows, actions }: { tracks: OnDemandTrack[]; rows: Rows; actions: RowActions }) {
  return (
    <RowBlocks
      items={tracks}
      renderRow={(track) => <CatalogueRow key={track.track_id} track={track} rows={rows} actions={actions} />}
      rowHeight={CATALOGUE_ROW_PX}
    />
  );
});

export function OnDemandView({ effectiveHz }: { effectiveHz: number | null }) {
  const [library, setLibrary] = useState<OnDemandTrack[]>(() => onDemandLibraryCache.tracks ?? []);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [showingQueue, setShowingQueue] = useState(false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    if (onDemandLibraryCache.tracks === null) {
      setLoading(true);
      fetchOndemandLibrary()
        .then(
          (tracks) => {
            onDemandLibraryCache.tracks = tracks;
            if (shown.current) setLibrary(tracks);
          },
          (error) => console.error(error),
        )
        .finally(() => {
          if (shown.current) setLoading(false);
        });
    }
    return () => {
      shown.current = false;
    };
  }, []);

  const playback = useQueuePlayback({
    queue: onDemandQueue,
    tracker: onDemandPlayback,
    trackKey,
    // Always from the catalogue's base pitch: no source pitch is sent.
    play: async (track, clearPosition) => {
      clearPosition();
      try {
        await playOndemandTrack({ url: currentDownloadUrl(track), targetHz: effectiveHz });
        return null;
      } catch (error) {
        console.error(error);
        return catalogueFailureText(String(error));
      }
    },
    getPosition: getOndemandPosition,
    stop: stopOndemand,
    seek: seekOndemand,
  });
  const { queueState, current } = playback;
  const rowMenu = useRowMenu(onDemandQueue, playback.playNow);

  const hzText = effectiveHz === null ? t.unknownHz : formatHz1(effectiveHz);
  const rows = useMemo(() => library.filter((track) => catalogueMatches(search, track)), [library, search]);
  const currentId = current === null ? null : current.track_id;

  // The rows' marks follow the queue; only the rows whose marks change render again.
  const [rowStore] = useState((): Rows => new RowStore());
  useLayoutEffect(() => rowStore.mark('queued', queueState.tracks.map(trackKey)), [queueState.tracks]);
  useLayoutEffect(() => rowStore.mark('current', currentId === null ? [] : [currentId]), [currentId]);
  const rowActions = useStableHandlers<RowActions>({
    play: (track) => rowMenu.play(track),
    add: (track) => rowMenu.add(track),
    menu: (event, track) => rowMenu.openFor(event, track),
  });

  return (
    <section data-view="mediathek" style={libraryView}>
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px', margin: '0 20px' }}>
        <SearchField value={search} onInput={setSearch} />
        <QueueToggle length={queueState.tracks.length} showingQueue={showingQueue} onToggle={() => setShowingQueue(!showingQueue)} />
      </div>
      <p data-testid="counter" style={{ margin: '10px 20px', fontSize: '14px', fontFamily: typefaces.mono, color: palette.textDim }}>
        {showingQueue ? t.queueCounter(queueState.tracks.length) : t.catalogueCounter(rows.length, hzText)}
      </p>
      <QueuePlayerBar
        {...playback.bar}
        currentTrack={current}
        displayTitle={current === null ? '' : current.title}
        displaySub={current === null ? '' : current.artist}
      />
      {showingQueue ? (
        <QueueList
          queue={queueState.tracks}
          currentIndex={queueState.currentIndex}
          onPlay={(track) => playback.playNow(track)}
          onRemove={onDemandQueue.removeAt}
          onClear={onDemandQueue.clear}
          trackKey={trackKey}
          trackTitle={trackTitle}
          trackSub={trackArtist}
        />
      ) : (
        <div data-testid="library-list" style={libraryListArea(rows.length)}>
          {loading && (
            <p data-testid="loading" style={{ textAlign: 'center', fontSize: '16px', color: palette.textMuted, padding: '24px 0' }}>
              {t.catalogueLoading}
            </p>
          )}
          <CatalogueRows tracks={rows} rows={rowStore} actions={rowActions} />
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
