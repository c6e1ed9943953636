// The catalogue (tab "mediathek"): the station's on-demand tracks, searchable, queued in
// `onDemandQueue` and played retuned from the catalogue's 428.7 Hz to the chosen pitch,
// with the player bar and the automatic advance through the queue.

import { useEffect, useRef, useState } from 'preact/hooks';
import { fetchOndemandLibrary, getOndemandPosition, playOndemandTrack, seekOndemand, stopOndemand } from '../commands';
import { formatHz1 } from '../format';
import { AddButton } from '../player/AddButton';
import { ContextMenu } from '../player/ContextMenu';
import { oneLine, listArea } from '../player/look';
import { onDemandPlayback } from '../player/playbackTracker';
import { PlayerBar } from '../player/PlayerBar';
import { QueueList } from '../player/QueueList';
import { QueueToggle } from '../player/QueueToggle';
import { matchesSearch } from '../player/search';
import { SearchField } from '../player/SearchField';
import { TrackRow } from '../player/TrackRow';
import { useQueuePlayback } from '../player/useQueuePlayback';
import { useRowMenu } from '../player/useRowMenu';
import type { OnDemandTrack } from '../records';
import { onDemandQueue } from '../stores/queueStore';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';
import { onDemandLibraryCache } from './onDemandLibrary';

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

type RowProps = {
  track: OnDemandTrack;
  current: boolean;
  queued: boolean;
  onPlay: () => void;
  onAdd: () => void;
  onMenu: (event: MouseEvent & { currentTarget: HTMLElement }) => void;
};

function CatalogueRow({ track, current, queued, onPlay, onAdd, onMenu }: RowProps) {
  return (
    <TrackRow data-testid="library-row" data-track-id={track.track_id} current={current} onPlay={onPlay} onMenu={onMenu}>
      <div style={{ flex: '1 1 auto', minWidth: 0 }}>
        <div data-testid="row-title" style={{ ...oneLine, fontSize: '17px', fontFamily: typefaces.ui, color: palette.text }}>
          {track.title}
        </div>
        <div data-testid="row-sub" style={{ ...oneLine, fontSize: '14px', color: palette.textMuted }}>
          {catalogueSubline(track)}
        </div>
      </div>
      <AddButton queued={queued} onAdd={onAdd} />
    </TrackRow>
  );
}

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
        await playOndemandTrack({ url: track.download_url, targetHz: effectiveHz });
        return null;
      } catch (error) {
        console.error(error);
        return String(error);
      }
    },
    getPosition: getOndemandPosition,
    stop: stopOndemand,
    seek: seekOndemand,
  });
  const { queueState, current } = playback;
  const rowMenu = useRowMenu(onDemandQueue, playback.playNow);

  const hzText = effectiveHz === null ? t.unknownHz : formatHz1(effectiveHz);
  const rows = library.filter((track) => catalogueMatches(search, track));
  const queuedIds = new Set(queueState.tracks.map(trackKey));
  const currentId = current === null ? null : current.track_id;

  return (
    <section data-view="mediathek" style={{ padding: '16px 0' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px', margin: '0 20px' }}>
        <SearchField value={search} onInput={setSearch} />
        <QueueToggle length={queueState.tracks.length} showingQueue={showingQueue} onToggle={() => setShowingQueue(!showingQueue)} />
      </div>
      <p data-testid="counter" style={{ margin: '10px 20px', fontSize: '14px', fontFamily: typefaces.mono, color: palette.textDim }}>
        {showingQueue ? t.queueCounter(queueState.tracks.length) : t.catalogueCounter(rows.length, hzText)}
      </p>
      <PlayerBar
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
        <div data-testid="library-list" style={listArea}>
          {loading && (
            <p data-testid="loading" style={{ textAlign: 'center', fontSize: '16px', color: palette.textMuted, padding: '24px 0' }}>
              {t.catalogueLoading}
            </p>
          )}
          {rows.map((track) => (
            <CatalogueRow
              key={track.track_id}
              track={track}
              current={track.track_id === currentId}
              queued={queuedIds.has(track.track_id)}
              onPlay={() => rowMenu.play(track)}
              onAdd={() => rowMenu.add(track)}
              onMenu={(event) => rowMenu.openFor(event, track)}
            />
          ))}
        </div>
      )}
      <ContextMenu menu={rowMenu.menu} onClose={rowMenu.close} items={rowMenu.items} />
    </section>
  );
}
