// Analyses under way by path, for the whole page: a file asked for again while its
// analysis runs (a row click during "Alle analysieren", a view shown again) waits for
// that one instead of being analysed twice at once. Each successful result goes into
// the analysis cache, also when no view is left to show it.

import { analyzeLocalTrack } from '../commands';
import { isPitchAnalysis, type PitchAnalysis } from '../records';
import { libraryTexts as t } from '../texts';
import { analysisCache } from './analysisCache';

const underWay = new Map<string, Promise<PitchAnalysis | null>>();

// The file's analysis, or null when it failed (logged) or has no usable pitch.
export function analyzeOnce(path: string): Promise<PitchAnalysis | null> {
  const running = underWay.get(path);
  if (running !== undefined) return running;
  const analysis = analyzeLocalTrack({ path }).then(
    (answer) => {
      // An analysis without a usable pitch counts as none: nothing could play from it.
      if (!isPitchAnalysis(answer)) return null;
      analysisCache.set(path, answer);
      return answer;
    },
    (error) => {
      console.error(t.analyzeFailedLog, error);
      return null;
    },
  );
  underWay.set(path, analysis);
  // Registered first, so the entry is gone before any caller goes on with the result.
  void analysis.then(() => underWay.delete(path));
  return analysis;
}
