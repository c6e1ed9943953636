// The catalogue (tab "mediathek"): the station's on-demand tracks, searchable, queued in
// `onDemandQueue` and played retuned from the catalogue's 428.7 Hz to the chosen pitch,
// with the player bar and the automatic advance through the queue.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fetchOndemandLibrary, getOndemandPosition, playOndemandTrack, seekOndemand, stopOndemand } from '../commands';
import { formatHz1 } from '../format';
import { ContextMenu } from '../player/ContextMenu';
import { libraryListArea, libraryView } from '../player/look';
import { onDemandPlayback } from '../player/playbackTracker';
import { QueuePlayerBar } from '../player/QueuePlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { searchIndex } from '../player/search';
import { SearchField } from '../player/SearchField';
import { RowStore } from '../player/rowStore';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import { useStableHandlers } from '../player/useStableHandlers';
import type { OnDemandTrack } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { CatalogueRows, type CatalogueRowActions, type CatalogueRowStore } from './CatalogueRow';
import { catalogueFailureText, currentDownloadUrl, onDemandLibraryCache } from './onDemandLibrary';

const trackKey = (track: OnDemandTrack) => track.track_id;
const trackTitle = (track: OnDemandTrack) => track.title;
const trackArtist = (track: OnDemandTrack) => track.artist;

const searchFields = (track: OnDemandTrack) => [track.artist, track.title, track.album, track.label];

export function OnDemandView({ effectiveHz }: { effectiveHz: number | null }) {
  const [library, setLibrary] = useState<OnDemandTrack[]>(() => onDemandLibraryCache.tracks ?? []);
  const [loading, setLoading] = useState(false);
  // Why the catalogue did not load, shown where its rows would be; cleared by the next
  // load, which the view makes when it is shown again.
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [showingQueue, setShowingQueue] = useState(false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    if (onDemandLibraryCache.tracks === null) {
      setLoading(true);
      setLoadFailure(null);
      fetchOndemandLibrary()
        .then(
          (tracks) => {
            onDemandLibraryCache.tracks = tracks;
            if (shown.current) setLibrary(tracks);
          },
          (error) => {
            console.error(error);
            if (shown.current) setLoadFailure(t.catalogueFailed(String(error)));
          },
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
    play: async (track, clearPosition, _isLatest, sending) => {
      clearPosition();
      sending(effectiveHz);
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
  const { queueState, shown: barTrack } = playback;
  const rowMenu = useRowMenu(onDemandQueue, playback.playNow);

  const hzText = effectiveHz === null ? t.unknownHz : formatHz1(effectiveHz);
  // The row of the track the bar names: the one that sounds.
  const currentId = barTrack === null ? null : barTrack.track_id;

  // The rows' marks follow the queue; only the rows whose marks change render again.
  // Only the tracks the search leaves that are near sight have rows.
  const [rowStore] = useState((): CatalogueRowStore => new RowStore());
  const index = useMemo(() => searchIndex(library, searchFields), [library]);
  const shownTracks = useMemo(() => index.matching(search), [index, search]);
  const shownCount = shownTracks.length;
  useLayoutEffect(() => rowStore.markList('queued', queueState.tracks, trackKey), [queueState.tracks]);
  useLayoutEffect(() => rowStore.mark('current', currentId === null ? [] : [currentId]), [currentId]);
  const rowActions = useStableHandlers<CatalogueRowActions>({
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
        {showingQueue ? t.queueCounter(queueState.tracks.length) : t.catalogueCounter(shownCount, hzText)}
      </p>
      <QueuePlayerBar
        {...playback.bar}
        displayTitle={barTrack === null ? '' : barTrack.title}
        displaySub={barTrack === null ? '' : barTrack.artist}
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
        <div data-testid="library-list" style={libraryListArea(shownCount)}>
          {loading && (
            <p data-testid="loading" style={{ textAlign: 'center', fontSize: '16px', color: palette.textMuted, padding: '24px 0' }}>
              {t.catalogueLoading}
            </p>
          )}
          {loadFailure !== null && (
            <p data-testid="load-failure" role="alert" style={{ textAlign: 'center', fontSize: '16px', color: palette.danger, padding: '24px 20px', overflowWrap: 'anywhere' }}>
              {loadFailure}
            </p>
          )}
          <CatalogueRows tracks={shownTracks} rows={rowStore} actions={rowActions} />
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
