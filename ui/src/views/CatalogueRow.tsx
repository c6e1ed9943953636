// The catalogue list's rows: one track each, its title over its artist, album and year,
// and its "+". A row is one element whose inside is markup (see rowEvents), and the list
// takes the presses on its rows.

import type { JSX } from 'preact';
import { useMemo } from 'preact/hooks';
import { addButtonHtml } from '../player/addButton';
import { escapeHtml } from '../player/html';
import { rowLine } from '../player/look';
import { memo } from '../player/memo';
import { MarkupRow } from '../player/MarkupRow';
import { RowBlocks, type RowLayout } from '../player/RowBlocks';
import { rowClass } from '../player/rowSheet';
import { rowEvents } from '../player/rowEvents';
import type { RowStore } from '../player/rowStore';
import { libraryRowClass } from '../player/TrackRow';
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
type RowProps = { track: OnDemandTrack; current: boolean; queued: boolean };

// A row's fixed height (see libraryRowClass): 10 px above and below and its two lines, whose
// heights are set; the "+" beside them is lower.
const CATALOGUE_TITLE_PX = 21;
const CATALOGUE_SUB_PX = 17;
const CATALOGUE_ROW_PX = 20 + CATALOGUE_TITLE_PX + CATALOGUE_SUB_PX;

// The row's parts, as classes of the row sheet (see rowSheet). The parts are the row's
// own children, laid out on a grid: title over subline, the "+" at the end beside both
// (an element less a row, as in the own-music rows).
const rowGrid = rowClass('track-grid', {
  display: 'grid',
  gridTemplateColumns: 'minmax(0, 1fr) auto',
  gridTemplateRows: `${CATALOGUE_TITLE_PX}px ${CATALOGUE_SUB_PX}px`,
  gap: '0 10px',
});
const rowTitle = rowClass('track-title', { ...rowLine(17, CATALOGUE_TITLE_PX, palette.text, typefaces.ui), gridColumn: '1', gridRow: '1' });
const rowSub = rowClass('track-sub', { ...rowLine(14, CATALOGUE_SUB_PX, palette.textMuted), gridColumn: '1', gridRow: '2' });
const rowButton = rowClass('track-button', { gridColumn: '2', gridRow: '1 / -1' });
const rowClasses = `${libraryRowClass(CATALOGUE_ROW_PX)} ${rowGrid}`;

// The row's inside as markup (see rowEvents): title over subline, and the "+".
const catalogueRowHtml = (track: OnDemandTrack, queued: boolean) =>
  `<div data-testid="row-title" class="${rowTitle}">${escapeHtml(track.title)}</div>` +
  `<div data-testid="row-sub" class="${rowSub}">${escapeHtml(catalogueSubline(track))}</div>${addButtonHtml(queued, rowButton)}`;

// Catalogue records never change: a row renders again only when its marks do, and only
// the "+" follows the queued mark.
class CatalogueRow extends MarkupRow<RowProps> {
  protected inside({ track, queued }: RowProps): string {
    return catalogueRowHtml(track, queued);
  }

  protected sameInside(previous: RowProps, next: RowProps): boolean {
    return previous.track === next.track;
  }

  render({ track, current }: RowProps) {
    return <div data-testid="library-row" data-track-id={track.track_id} class={rowClasses} aria-current={current ? 'true' : undefined} />;
  }
}

// Rows of one fixed height.
export const catalogueRowLayout = (rows: CatalogueRowStore): RowLayout<OnDemandTrack> => ({
  key: (track) => track.track_id,
  height: () => CATALOGUE_ROW_PX,
  subscribe: (key, listener) => rows.subscribe(key, listener),
  changes: rows.changes,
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
  const events = useMemo(() => {
    const byId = new Map(tracks.map((track) => [track.track_id, track]));
    return rowEvents('data-track-id', (id) => byId.get(id), { play: actions.play, menu: actions.menu, actions: { add: actions.add } });
  }, [tracks, actions]);
  return (
    <div {...events}>
      <RowBlocks
        items={tracks}
        renderRow={(track) => (
          <CatalogueRow
            key={track.track_id}
            track={track}
            current={rows.has('current', track.track_id)}
            queued={rows.has('queued', track.track_id)}
          />
        )}
        layout={layout}
      />
    </div>
  );
});
