// Wall-clock times (ms since 1970) of the page's first paint, its first answered command
// and the tone of the day painted, read by the start-up benchmark.

declare global {
  interface Window {
    __lumirelStartup?: Record<string, number>;
  }
}

export function markStartup(name: 'firstPaint' | 'firstAnswer' | 'tagestonShown'): void {
  const marks = (window.__lumirelStartup ??= {});
  marks[name] ??= performance.timeOrigin + performance.now();
}
