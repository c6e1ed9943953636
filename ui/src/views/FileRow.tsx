// The own-music list's rows: one file each, with its analysis line and "+" once it has an
// analysis, its "Analyse" button until then. A row is one element whose inside is markup
// (see rowEvents), and the list takes the presses on its rows.

import type { JSX } from 'preact';
import { useMemo } from 'preact/hooks';
import { formatHz1 } from '../format';
import { addButtonHtml } from '../player/addButton';
import { escapeHtml } from '../player/html';
import { bareButton, rowLine } from '../player/look';
import { memo } from '../player/memo';
import { MarkupRow } from '../player/MarkupRow';
import { addRule, rowClass } from '../player/rowSheet';
import { rowEvents } from '../player/rowEvents';
import type { RowStore } from '../player/rowStore';
import { libraryRowClass } from '../player/TrackRow';
import { WindowedList } from '../player/WindowedList';
import { isPitchAnalysis, type LocalTrack, type PitchAnalysis } from '../records';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

export const analysisOf = (file: LocalTrack): PitchAnalysis | null => (isPitchAnalysis(file.kammerton) ? file.kammerton : null);

export const analysisLine = (analysis: PitchAnalysis) =>
  t.analysisLine(formatHz1(analysis.kammerton_hz), analysis.nearest_tuning, Math.round(analysis.confidence * 100));

export const smallFramedButton = (enabled: boolean) => ({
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

// A row's fixed height (see libraryRowClass): 10 px above and below, the title's line and, once
// analysed, the analysis line; the button beside them is never higher. The lines' heights
// are set, so the rows hold them in any font.
const TITLE_LINE_PX = 20;
const ANALYSIS_LINE_PX = 15;
const ANALYZE_BUTTON_PX = 22;
const fileRowHeight = (analysed: boolean) =>
  20 + (analysed ? TITLE_LINE_PX + ANALYSIS_LINE_PX : Math.max(TITLE_LINE_PX, ANALYZE_BUTTON_PX));

// Per path, the listed files' latest records (an analysis replaces a record by a copy
// that carries it) and their marks.
export type FileRowMark = 'current' | 'queued' | 'analysing';
export type FileRowStore = RowStore<LocalTrack, FileRowMark>;
export type FileRowActions = {
  play: (file: LocalTrack) => void;
  add: (file: LocalTrack) => void;
  analyze: (file: LocalTrack) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, file: LocalTrack) => void;
};
// `file` is the file's latest record.
type RowProps = { file: LocalTrack; current: boolean; queued: boolean; analysing: boolean };

// The row's parts, as classes of the row sheet (see rowSheet). The parts are the row's
// own children, laid out on a grid: the title and its "LOSSY" badge on the first line,
// the analysis line below them, the button at the end beside both. Each element less a
// row kept about 0.5 KB of WebKit's memory a row (13 MiB with 25,000 rows listed).
const rowGrid = rowClass('file-grid', {
  display: 'grid',
  gridTemplateColumns: 'minmax(0, max-content) auto minmax(0, 1fr) auto',
  gridTemplateRows: 'auto',
  gap: 0,
});
const analysedRowGrid = rowClass('file-grid-analysed', { gridTemplateRows: `${TITLE_LINE_PX}px ${ANALYSIS_LINE_PX}px` });
const rowTitle = rowClass('file-title', { ...rowLine(16, TITLE_LINE_PX, palette.text, typefaces.ui), gridColumn: '1', gridRow: '1' });
const lossyBadge = rowClass('file-lossy', {
  gridColumn: '2',
  gridRow: '1',
  marginLeft: '8px',
  fontSize: '10px',
  fontFamily: typefaces.mono,
  color: palette.danger,
  border: `1px solid ${palette.danger}`,
  borderRadius: '3px',
  padding: '0 4px',
});
const rowAnalysis = rowClass('file-analysis', {
  ...rowLine(13, ANALYSIS_LINE_PX, palette.green, typefaces.mono),
  gridColumn: '1 / 4',
  gridRow: '2',
});
const rowButton = rowClass('file-button', { gridColumn: '4', gridRow: '1 / -1', marginLeft: '10px' });
const analyzeButton = rowClass('file-analyze', smallFramedButton(true));
addRule(`.${analyzeButton}:disabled`, { color: palette.textDim, cursor: 'default' });

// One text for every row of a kind.
const waitingRowClasses = `${libraryRowClass(fileRowHeight(false))} ${rowGrid}`;
const analysedRowClasses = `${libraryRowClass(fileRowHeight(true))} ${rowGrid} ${analysedRowGrid}`;

// The row's inside as markup (see rowEvents): title, "LOSSY" badge, analysis line, and
// the "+" or the "Analyse" button.
function fileRowHtml(file: LocalTrack, analysis: PitchAnalysis | null, queued: boolean, analysing: boolean): string {
  let html = `<span data-testid="row-title" class="${rowTitle}">${escapeHtml(file.filename)}</span>`;
  if (file.is_lossy_warning) html += `<span data-testid="lossy-badge" class="${lossyBadge}">${escapeHtml(t.lossy)}</span>`;
  if (analysis !== null) {
    html += `<div data-testid="row-analysis" class="${rowAnalysis}">${escapeHtml(analysisLine(analysis))}</div>`;
    return html + addButtonHtml(queued, rowButton);
  }
  return (
    html +
    `<button type="button" data-testid="analyze" data-action="analyze" class="${analyzeButton} ${rowButton}"${analysing ? ' disabled' : ''}>` +
    `${escapeHtml(analysing ? t.analyzing : t.analyze)}</button>`
  );
}

const filePath = (file: LocalTrack) => file.path;

class FileRow extends MarkupRow<RowProps> {
  protected inside({ file, queued, analysing }: RowProps): string {
    return fileRowHtml(file, analysisOf(file), queued, analysing);
  }

  protected sameInside(previous: RowProps, next: RowProps): boolean {
    return previous.file === next.file && previous.analysing === next.analysing;
  }

  render({ file, current }: RowProps) {
    return (
      <div
        data-testid="file-row"
        data-path={file.path}
        class={analysisOf(file) !== null ? analysedRowClasses : waitingRowClasses}
        aria-current={current ? 'true' : undefined}
      />
    );
  }
}

// The files the search leaves, in scan order, as a windowed list: only the rows in and
// near sight are made. Renders again only for another list (a new scan, a keystroke),
// never for the view's other changes; a row's record and marks come from the row store,
// whose changes the list follows.
export const FileRows = memo(function FileRows({ files, rows, actions }: { files: readonly LocalTrack[]; rows: FileRowStore; actions: FileRowActions }) {
  // A row's height follows its latest record, which an analysis replaces.
  const heightOf = useMemo(() => (file: LocalTrack) => fileRowHeight(analysisOf(rows.record(file.path) ?? file) !== null), [rows]);
  const events = useMemo(
    () =>
      rowEvents('data-path', (path) => rows.record(path), {
        play: actions.play,
        menu: actions.menu,
        actions: { add: actions.add, analyze: actions.analyze },
      }),
    [rows, actions],
  );
  return (
    <div {...events}>
      <WindowedList
        items={files}
        keyOf={filePath}
        heightOf={heightOf}
        changes={rows}
        renderRow={(scanned) => (
          <FileRow
            file={rows.record(scanned.path) ?? scanned}
            current={rows.has('current', scanned.path)}
            queued={rows.has('queued', scanned.path)}
            analysing={rows.has('analysing', scanned.path)}
          />
        )}
      />
    </div>
  );
});
