// The catalogue list's rows: one track each, its title over its artist, album and year,
// and its "+".

import type { JSX } from 'preact';
import { AddButton } from '../player/AddButton';
import { rowLine } from '../player/look';
import { memo } from '../player/memo';
import { RowBlocks, type RowLayout } from '../player/RowBlocks';
import { rowClass } from '../player/rowSheet';
import { useRowStore, type RowStore } from '../player/rowStore';
import { TrackRow } from '../player/TrackRow';
import type { OnDemandTrack } from '../records';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

// Artist, then album and year where the catalogue has them.
export function catalogueSubline(track: OnDemandTrack): string {
  let line = track.artist;
  if (track.album !== '') line += t.separator + track.album;
  if (track.year !== null && track.year !== '') line += t.separator + track.year;
  return line;
}

// Per track id, the rows' marks, and the rows the search hides.
export type CatalogueRowMark = 'current' | 'queued';
export type CatalogueRowStore = RowStore<never, CatalogueRowMark>;
export type CatalogueRowActions = {
  play: (track: OnDemandTrack) => void;
  add: (track: OnDemandTrack) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, track: OnDemandTrack) => void;
};
type RowProps = { track: OnDemandTrack; rows: CatalogueRowStore; actions: CatalogueRowActions };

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

// Rows of one fixed height.
export const catalogueRowLayout = (rows: CatalogueRowStore): RowLayout<OnDemandTrack> => ({
  key: (track) => track.track_id,
  height: () => CATALOGUE_ROW_PX,
  hidden: rows.hidden,
});

// Every track's row, in catalogue order. Renders again only for another catalogue,
// never for the view's other changes: the search hides and shows rows through the row
// store.
export const CatalogueRows = memo(function CatalogueRows({
  tracks,
  rows,
  layout,
  actions,
}: {
  tracks: OnDemandTrack[];
  rows: CatalogueRowStore;
  layout: RowLayout<OnDemandTrack>;
  actions: CatalogueRowActions;
}) {
  return (
    <RowBlocks
      items={tracks}
      renderRow={(track) => <CatalogueRow key={track.track_id} track={track} rows={rows} actions={actions} />}
      layout={layout}
    />
  );
});
