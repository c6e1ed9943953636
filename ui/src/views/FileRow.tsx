// The own-music list's rows: one file each, with its analysis line and "+" once it has an
// analysis, its "Analyse" button until then, and why its latest analysis failed. A row is one element whose inside is markup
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
import { analysisOf, type LocalTrack, type PitchAnalysis } from '../records';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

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
// analysed, the analysis line, or after a failed analysis up to two lines of its reason;
// the button beside them is never higher. The lines' heights are set, so the rows hold
// them in any font.
const TITLE_LINE_PX = 20;
const ANALYSIS_LINE_PX = 15;
const FAILURE_LINES = 2;
const ANALYZE_BUTTON_PX = 22;
type RowKind = 'waiting' | 'analysed' | 'failed';
const fileRowHeight = (kind: RowKind) =>
  20 +
  (kind === 'analysed'
    ? TITLE_LINE_PX + ANALYSIS_LINE_PX
    : kind === 'failed'
      ? TITLE_LINE_PX + FAILURE_LINES * ANALYSIS_LINE_PX
      : Math.max(TITLE_LINE_PX, ANALYZE_BUTTON_PX));
const rowKind = (file: LocalTrack, failure: string | null): RowKind =>
  analysisOf(file) !== null ? 'analysed' : failure !== null ? 'failed' : 'waiting';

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
// Why a listed file's latest analysis failed, or null.
export type FileFailures = (path: string) => string | null;
// `file` is the file's latest record.
type RowProps = { file: LocalTrack; current: boolean; queued: boolean; analysing: boolean; failure: string | null };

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
const failedRowGrid = rowClass('file-grid-failed', { gridTemplateRows: `${TITLE_LINE_PX}px ${FAILURE_LINES * ANALYSIS_LINE_PX}px` });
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
// The reason wraps anywhere and is cut after its lines (the whole of it is the tooltip).
const rowFailure = rowClass('file-failure', {
  fontSize: '13px',
  lineHeight: `${ANALYSIS_LINE_PX}px`,
  fontFamily: typefaces.mono,
  color: palette.danger,
  overflow: 'hidden',
  overflowWrap: 'anywhere',
  display: '-webkit-box',
  WebkitBoxOrient: 'vertical',
  WebkitLineClamp: String(FAILURE_LINES),
  gridColumn: '1 / 4',
  gridRow: '2',
} as JSX.CSSProperties);
const rowButton = rowClass('file-button', { gridColumn: '4', gridRow: '1 / -1', marginLeft: '10px' });
const analyzeButton = rowClass('file-analyze', smallFramedButton(true));
addRule(`.${analyzeButton}:disabled`, { color: palette.textDim, cursor: 'default' });

// One text for every row of a kind.
const rowClasses: Record<RowKind, string> = {
  waiting: `${libraryRowClass(fileRowHeight('waiting'))} ${rowGrid}`,
  analysed: `${libraryRowClass(fileRowHeight('analysed'))} ${rowGrid} ${analysedRowGrid}`,
  failed: `${libraryRowClass(fileRowHeight('failed'))} ${rowGrid} ${failedRowGrid}`,
};

// The row's inside as markup (see rowEvents): title, "LOSSY" badge, analysis line, and
// the "+" or the "Analyse" button with the failure of the latest analysis (its whole text
// also as the tooltip, as the line may be cut).
function fileRowHtml(file: LocalTrack, analysis: PitchAnalysis | null, queued: boolean, analysing: boolean, failure: string | null): string {
  let html = `<span data-testid="row-title" class="${rowTitle}">${escapeHtml(file.filename)}</span>`;
  if (file.is_lossy_warning) html += `<span data-testid="lossy-badge" class="${lossyBadge}">${escapeHtml(t.lossy)}</span>`;
  if (analysis !== null) {
    html += `<div data-testid="row-analysis" class="${rowAnalysis}">${escapeHtml(analysisLine(analysis))}</div>`;
    return html + addButtonHtml(queued, rowButton);
  }
  if (failure !== null) {
    const text = escapeHtml(t.analysisFailed(failure));
    html += `<div data-testid="row-failure" class="${rowFailure}" title="${text}">${text}</div>`;
  }
  return (
    html +
    `<button type="button" data-testid="analyze" data-action="analyze" class="${analyzeButton} ${rowButton}"${analysing ? ' disabled' : ''}>` +
    `${escapeHtml(analysing ? t.analyzing : t.analyze)}</button>`
  );
}

const filePath = (file: LocalTrack) => file.path;

class FileRow extends MarkupRow<RowProps> {
  protected inside({ file, queued, analysing, failure }: RowProps): string {
    return fileRowHtml(file, analysisOf(file), queued, analysing, failure);
  }

  protected sameInside(previous: RowProps, next: RowProps): boolean {
    return previous.file === next.file && previous.analysing === next.analysing && previous.failure === next.failure;
  }

  render({ file, current, failure }: RowProps) {
    return (
      <div
        data-testid="file-row"
        data-path={file.path}
        class={rowClasses[rowKind(file, failure)]}
        aria-current={current ? 'true' : undefined}
      />
    );
  }
}

// The files the search leaves, in scan order, as a windowed list: only the rows in and
// near sight are made. Renders again only for another list (a new scan, a keystroke),
// never for the view's other changes; a row's record, marks and failure come from the
// row store and `failures`, whose changes the list follows (a row hears of its failure
// with the end of its "analysing" mark).
export const FileRows = memo(function FileRows({
  files,
  rows,
  failures,
  actions,
}: {
  files: readonly LocalTrack[];
  rows: FileRowStore;
  failures: FileFailures;
  actions: FileRowActions;
}) {
  // A row's height follows its latest record, which an analysis replaces, and its failure.
  const heightOf = useMemo(
    () => (file: LocalTrack) => fileRowHeight(rowKind(rows.record(file.path) ?? file, failures(file.path))),
    [rows, failures],
  );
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
            failure={failures(scanned.path)}
          />
        )}
      />
    </div>
  );
});
