// The own-music list's rows: one file each, with its analysis line and "+" once it has an
// analysis, its "Analyse" button until then.

import type { JSX } from 'preact';
import { useMemo } from 'preact/hooks';
import { formatHz1 } from '../format';
import { AddButton } from '../player/AddButton';
import { bareButton, rowLine } from '../player/look';
import { memo } from '../player/memo';
import { RowBlocks, type RowLayout } from '../player/RowBlocks';
import { addRule, rowClass } from '../player/rowSheet';
import { useRowStore, type RowStore } from '../player/rowStore';
import { TrackRow } from '../player/TrackRow';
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

// A row's fixed height (see TrackRow): 10 px above and below, the title's line and, once
// analysed, the analysis line; the button beside them is never higher. The lines' heights
// are set, so the rows hold them in any font.
const TITLE_LINE_PX = 20;
const ANALYSIS_LINE_PX = 15;
const ANALYZE_BUTTON_PX = 22;
const fileRowHeight = (analysed: boolean) =>
  20 + (analysed ? TITLE_LINE_PX + ANALYSIS_LINE_PX : Math.max(TITLE_LINE_PX, ANALYZE_BUTTON_PX));

// Per path, the listed files' latest records (an analysis replaces a record by a copy
// that carries it) and their marks, and the rows the search hides.
export type FileRowMark = 'current' | 'queued' | 'analysing';
export type FileRowStore = RowStore<LocalTrack, FileRowMark>;
export type FileRowActions = {
  play: (file: LocalTrack) => void;
  add: (file: LocalTrack) => void;
  analyze: (file: LocalTrack) => void;
  menu: (event: JSX.TargetedMouseEvent<HTMLElement>, file: LocalTrack) => void;
};
// `file` is the record as the scan listed it; the row shows the latest one.
type RowProps = { file: LocalTrack; rows: FileRowStore; actions: FileRowActions };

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
const rowLayout = (rows: FileRowStore): RowLayout<LocalTrack> => ({
  key: (file) => file.path,
  height: (file) => fileRowHeight(analysisOf(rows.record(file.path) ?? file) !== null),
  subscribe: (key, listener) => rows.subscribe(key, listener),
  hidden: rows.hidden,
});

// Every listed file's row, in scan order. Renders again only for another list (a new
// scan), never for the view's other changes: the search hides and shows rows through
// the row store.
export const FileRows = memo(function FileRows({ files, rows, actions }: { files: LocalTrack[]; rows: FileRowStore; actions: FileRowActions }) {
  const layout = useMemo(() => rowLayout(rows), [rows]);
  return (
    <RowBlocks
      items={files}
      renderRow={(file) => <FileRow key={file.path} file={file} rows={rows} actions={actions} />}
      layout={layout}
    />
  );
});
