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
import { rowClass } from '../player/rowSheet';
import { rowEvents } from '../player/rowEvents';
import type { RowStore } from '../player/rowStore';
import { libraryRowClass } from '../player/TrackRow';
import { WindowedList } from '../player/WindowedList';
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

// Per track id, the rows' marks.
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

const trackId = (track: OnDemandTrack) => track.track_id;
// Rows of one fixed height.
const catalogueRowHeight = () => CATALOGUE_ROW_PX;

// The tracks the search leaves, in catalogue order, as a windowed list: only the rows in
// and near sight are made. Renders again only for another list (the catalogue loaded, a
// keystroke), never for the view's other changes; the marks come from the row store,
// whose changes the list follows.
export const CatalogueRows = memo(function CatalogueRows({
  tracks,
  rows,
  actions,
}: {
  tracks: readonly OnDemandTrack[];
  rows: CatalogueRowStore;
  actions: CatalogueRowActions;
}) {
  const events = useMemo(() => {
    // Made at the first press on a row: a keystroke makes another list.
    let byId: Map<string, OnDemandTrack> | null = null;
    const recordOf = (id: string) => (byId ??= new Map(tracks.map((track) => [track.track_id, track]))).get(id);
    return rowEvents('data-track-id', recordOf, { play: actions.play, menu: actions.menu, actions: { add: actions.add } });
  }, [tracks, actions]);
  return (
    <div {...events}>
      <WindowedList
        items={tracks}
        keyOf={trackId}
        heightOf={catalogueRowHeight}
        changes={rows}
        renderRow={(track) => (
          <CatalogueRow track={track} current={rows.has('current', track.track_id)} queued={rows.has('queued', track.track_id)} />
        )}
      />
    </div>
  );
});
