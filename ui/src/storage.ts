// Guarded access to the page's local storage. Storage can be missing, refuse access
// (the getter itself throws) or be full; every caller then goes on with its default or
// in-memory value, so a failure here is swallowed and never reaches a render.

export const storageKeys = {
  kammertonMode: 'orvanta-lumirel-kammerton-mode',
  kammertonCustom: 'orvanta-lumirel-kammerton-custom',
  schumann: 'orvanta-lumirel-schumann',
  onDemandQueue: 'orvanta-lumirel-ondemand-queue',
  localQueue: 'orvanta-lumirel-local-queue',
  analysisCache: 'orvanta-lumirel-analysis-cache',
} as const;

// The stored text, or null when nothing is stored or storage fails.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, text: string): void {
  try {
    window.localStorage.setItem(key, text);
  } catch {
    // Unavailable or full: the in-memory value stays authoritative for this page load.
  }
}

// The stored text parsed as JSON; undefined when nothing is stored, storage fails or the
// text is no JSON.
export function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeStoredJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeStored(key, text);
}
