// Analyses under way by path, for the whole page: a file asked for again while its
// analysis runs (a row click during "Alle analysieren", a view shown again) waits for
// that one instead of being analysed twice at once. Each successful result goes into
// the analysis cache, also when no view is left to show it.

import { analyzeLocalTrack } from '../commands';
import { isPitchAnalysis, type PitchAnalysis } from '../records';
import { libraryTexts as t } from '../texts';
import { analysisCache } from './analysisCache';

// The file's analysis, or why there is none: the program's failure text as it came.
export type AnalysisOutcome = { analysis: PitchAnalysis; failure: null } | { analysis: null; failure: string };

const underWay = new Map<string, Promise<AnalysisOutcome>>();

// Never rejects; a failure is also logged.
export function analyzeOnce(path: string): Promise<AnalysisOutcome> {
  const running = underWay.get(path);
  if (running !== undefined) return running;
  const outcome = analyzeLocalTrack({ path }).then(
    (answer): AnalysisOutcome => {
      // An analysis without a usable pitch counts as none: nothing could play from it.
      if (!isPitchAnalysis(answer)) return { analysis: null, failure: t.analysisWithoutPitch };
      analysisCache.set(path, answer);
      return { analysis: answer, failure: null };
    },
    (error): AnalysisOutcome => {
      console.error(t.analyzeFailedLog, error);
      return { analysis: null, failure: String(error) };
    },
  );
  underWay.set(path, outcome);
  // Registered first, so the entry is gone before any caller goes on with the result.
  void outcome.then(() => underWay.delete(path));
  return outcome;
}
