// Wall-clock times (ms since 1970) of the page's first paint and first answered command,
// read by the start-up benchmark.

declare global {
  interface Window {
    __lumirelStartup?: Record<string, number>;
  }
}

export function markStartup(name: 'firstPaint' | 'firstAnswer'): void {
  const marks = (window.__lumirelStartup ??= {});
  marks[name] ??= performance.timeOrigin + performance.now();
}
