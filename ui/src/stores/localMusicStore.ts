// The own-music view's work for one showing of the view: the folder scans, the analyses
// with their marks, their failures and the count of files still without one, "Alle
// analysieren" with its status texts, and the play that analyses a listed file first. The view renders
// `state` and the rows of `rows`, and hands `play` to the player bar's queue playback.
// Work that goes on after the view was left (`leave`) still fills the analysis cache.

import { playLocalTrack, scanLocalDirectory } from '../commands';
import type { LatestCheck } from '../player/playbackTracker';
import { RowStore } from '../player/rowStore';
import { ValueStore } from '../player/valueStore';
import { analysisOf, type LocalTrack, type PitchAnalysis } from '../records';
import { libraryTexts as t } from '../texts';
import type { FileRowStore } from '../views/FileRow';
import { analyzeOnce } from './analysesUnderWay';
import { analysisCache } from './analysisCache';

// How long "{count} analysiert" stays.
export const ANALYZED_STATUS_MS = 3000;

export type LocalMusicState = {
  // The list in scan order, as the scan answered it; the latest records are in `rows`.
  files: LocalTrack[];
  scanning: boolean;
  // Whether an analysis of this showing is under way, or "Alle analysieren" runs.
  analysing: boolean;
  // How many listed files have no analysis.
  unanalysed: number;
  status: string;
};

// The path of the own file whose latest play was sent without a source pitch, so that it
// sounds as recorded; null after a play from a measured pitch. Page-wide, as the player
// bar that says so outlives a showing of the view.
export const unretunedPlay = new ValueStore<string | null>(null);

export class LocalMusicStore {
  readonly state = new ValueStore<LocalMusicState>({ files: [], scanning: false, analysing: false, unanalysed: 0, status: '' });
  readonly rows: FileRowStore = new RowStore();

  private latestScan = 0;
  private analysingAll = false;
  // The files this showing waits for an analysis of, by path: a newer scan may change
  // positions meanwhile. Each is marked "..." until its own analysis ends.
  private readonly analysingPaths = new Set<string>();
  private readonly statusTimers = new Set<ReturnType<typeof setTimeout>>();
  // Why the listed files' latest analyses failed, by path, until a new scan or a
  // successful analysis.
  private readonly failures = new Map<string, string>();
  private left = false;

  // `targetHz` answers the concert pitch chosen at the moment of the call, also after an
  // analysis that took a while.
  constructor(private readonly targetHz: () => number | null) {}

  // The view is gone: no status timer runs on.
  leave(): void {
    this.left = true;
    for (const timer of this.statusTimers) clearTimeout(timer);
    this.statusTimers.clear();
  }

  // The folder button: the folder picker, then a scan. Scans may overlap; only the
  // answer to the latest choice replaces the list.
  chooseMusicFolder = async (): Promise<void> => {
    let folder: string | null;
    try {
      const { open } = await import('../shell/dialog');
      folder = await open({ directory: true, multiple: false, title: t.folderDialogTitle });
    } catch (error) {
      console.error(t.folderDialogFailedLog, error);
      return;
    }
    if (typeof folder !== 'string') return;
    const mine = ++this.latestScan;
    this.update({ scanning: true });
    try {
      const tracks = await scanLocalDirectory({ path: folder });
      if (mine === this.latestScan) {
        this.replaceFiles(
          tracks.map((file) => {
            const cached = analysisCache.get(file.path);
            return cached === null ? file : { ...file, kammerton: cached };
          }),
        );
      }
    } catch (error) {
      console.error(t.scanFailedLog, error);
    } finally {
      if (mine === this.latestScan) this.update({ scanning: false });
    }
  };

  // Why the listed file's latest analysis failed, or null.
  failureOf = (path: string): string | null => this.failures.get(path) ?? null;

  // One file's analysis, written into the list that stands when it ends (never into
  // one taken before a newer scan) and into the cache; null when it failed, and then
  // the list's row keeps why.
  analyzeLocalFile = async (file: LocalTrack): Promise<PitchAnalysis | null> => {
    this.markAnalysing(file.path, true);
    const { analysis, failure } = await analyzeOnce(file.path);
    const listed = this.rows.record(file.path);
    if (listed !== undefined) {
      if (failure === null) this.failures.delete(file.path);
      else this.failures.set(file.path, failure);
    }
    if (analysis !== null && listed !== undefined && listed.kammerton !== analysis) {
      if (analysisOf(listed) === null) this.update({ unanalysed: this.state.get().unanalysed - 1 });
      this.rows.setRecord(file.path, { ...listed, kammerton: analysis });
    }
    // Also tells the row of a new failure text.
    this.markAnalysing(file.path, false);
    return analysis;
  };

  // "Alle analysieren": the list as it stood at the press, one file after the other.
  analyzeAllFiles = async (): Promise<void> => {
    // A second press before the button has turned disabled would run two at once.
    if (this.analysingAll) return;
    this.analysingAll = true;
    try {
      const list = this.state.get().files;
      this.setStatus(t.statusAnalyzing);
      let count = 0;
      let failed = 0;
      for (let i = 0; i < list.length; i++) {
        // The file's latest record: one analysed meanwhile (by its own button or a
        // play) is not analysed again.
        const file = this.rows.record(list[i].path) ?? list[i];
        if (analysisOf(file) !== null) continue;
        this.setStatus(t.statusAnalyzingOf(i + 1, list.length));
        if ((await this.analyzeLocalFile(file)) !== null) count += 1;
        else failed += 1;
      }
      this.setStatus(t.statusAnalyzed(count, failed));
      if (!this.left) {
        const timer = setTimeout(() => {
          this.statusTimers.delete(timer);
          this.setStatus('');
        }, ANALYZED_STATUS_MS);
        this.statusTimers.add(timer);
      }
    } finally {
      this.analysingAll = false;
      this.update({ analysing: this.analysingPaths.size > 0 });
    }
  };

  // The play action of the player bar's queue playback (see useQueuePlayback): from the
  // file's own analysis, else the cached one, else (only for a file of the list shown)
  // one made now; a file with none plays without a pitch change.
  play = async (
    file: LocalTrack,
    clearPosition: () => void,
    isLatest: LatestCheck,
    sending: (targetHz: number | null) => void,
  ): Promise<string | null> => {
    const inList = this.rows.record(file.path);
    let analysis = analysisOf(file) ?? analysisCache.get(file.path);
    // While "Alle analysieren" runs, its progress stays in the status line.
    if (analysis === null && inList !== undefined) {
      if (!this.analysingAll) this.setStatus(t.statusAnalyzing);
      analysis = await this.analyzeLocalFile(inList);
      if (!this.analysingAll) this.setStatus('');
    }
    // Shared records: where this is also the queue's entry, bar and list show it too.
    if (analysis !== null && analysisOf(file) === null) file.kammerton = analysis;
    // A play or stop that came while the analysis ran has the last word.
    if (!isLatest()) return null;
    clearPosition();
    unretunedPlay.set(analysis === null ? file.path : null);
    const targetHz = this.targetHz();
    sending(targetHz);
    try {
      await playLocalTrack({ path: file.path, sourceHz: analysis === null ? null : analysis.kammerton_hz, targetHz });
      return null;
    } catch (error) {
      console.error(t.localPlayFailedLog, error);
      return String(error);
    }
  };

  // A change that leaves every value as it was renders nothing.
  private update(change: Partial<LocalMusicState>): void {
    const now = this.state.get();
    if ((Object.keys(change) as (keyof LocalMusicState)[]).every((key) => change[key] === now[key])) return;
    this.state.set({ ...now, ...change });
  }

  private setStatus(status: string): void {
    this.update({ status });
  }

  private replaceFiles(files: LocalTrack[]): void {
    this.failures.clear();
    this.rows.setRecords(new Map(files.map((file) => [file.path, file])));
    this.update({ files, unanalysed: files.filter((file) => analysisOf(file) === null).length });
  }

  private markAnalysing(path: string, on: boolean): void {
    const paths = this.analysingPaths;
    if (on) paths.add(path);
    else paths.delete(path);
    this.rows.mark('analysing', paths);
    // "Alle analysieren" stays disabled from its first file to its last, not only while
    // each one runs.
    this.update({ analysing: paths.size > 0 || this.analysingAll });
  }
}
