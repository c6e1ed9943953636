// Said once the page's storage is full and the analysis cache gives up its oldest
// entries: a listener with more files than the storage holds analyses of (about 24,000)
// then knows why rows show "Analyse" again after a restart. It stands for the rest of
// the page load.

import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { analysisCache } from '../stores/analysisCache';
import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

export function AnalysesNotKept({ style }: { style?: JSX.CSSProperties }) {
  const [gaveWay, setGaveWay] = useState(analysisCache.hasGivenWay);
  useEffect(() => {
    if (analysisCache.hasGivenWay()) setGaveWay(true);
    return analysisCache.onGiveWay(() => setGaveWay(true));
  }, []);
  if (!gaveWay) return null;
  return (
    <span data-testid="analyses-not-kept" role="status" style={{ fontSize: '14px', fontFamily: typefaces.mono, ...style, color: palette.textMuted }}>
      {t.analysesNotKept}
    </span>
  );
}
