// Guarded access to the page's local storage. Storage can be missing, refuse access
// (the getter itself throws) or be full; every caller then goes on with its default or
// in-memory value, so a failure here is swallowed and never reaches a render.
//
// The queues, the settings and the analysis cache share one quota. The cache is the only
// store that may give up what it holds, so a write of any other key that finds storage
// full asks it for room and tries again. Stored JSON counts one byte a character (see
// oneByteJson).

export const storageKeys = {
  kammertonMode: 'orvanta-lumirel-kammerton-mode',
  kammertonCustom: 'orvanta-lumirel-kammerton-custom',
  schumann: 'orvanta-lumirel-schumann',
  onDemandQueue: 'orvanta-lumirel-ondemand-queue',
  localQueue: 'orvanta-lumirel-local-queue',
  analysisCache: 'orvanta-lumirel-analysis-cache',
} as const;

// How one attempt to store a text ended: stored, refused for lack of room, or failed for
// any other reason (no storage, access refused).
export type WriteOutcome = 'stored' | 'full' | 'failed';

// A store that can give up stored characters: `giveRoom(chars)` frees at least that many
// beyond what the failed write already had, writing its own key anew, and answers false
// once it has nothing left to give.
export type RoomSource = { key: string; giveRoom: (chars: number) => boolean };

let roomSource: RoomSource | null = null;

export function setRoomSource(source: RoomSource | null): void {
  roomSource = source;
}

// WebKit throws a DOMException named "QuotaExceededError" (legacy code 22).
export function isQuotaExceeded(error: unknown): boolean {
  return error instanceof DOMException && (error.name === 'QuotaExceededError' || error.code === 22);
}

// The stored text, or null when nothing is stored or storage fails.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// One attempt, without asking for room.
export function writeStoredOnce(key: string, text: string): WriteOutcome {
  try {
    window.localStorage.setItem(key, text);
    return 'stored';
  } catch (error) {
    return isQuotaExceeded(error) ? 'full' : 'failed';
  }
}

// Stores the text; when storage is full, room is made from the room source until the
// text fits or the source has nothing left. Whether the text is stored; when it is not,
// the in-memory value stays authoritative for this page load.
export function writeStored(key: string, text: string): boolean {
  let outcome = writeStoredOnce(key, text);
  // The source's own writes make their room themselves.
  while (outcome === 'full' && roomSource !== null && roomSource.key !== key) {
    if (!roomSource.giveRoom(growthOf(key, text))) break;
    outcome = writeStoredOnce(key, text);
  }
  return outcome === 'stored';
}

// How many characters the stored total grows by when `text` replaces the key's value.
function growthOf(key: string, text: string): number {
  const before = readStored(key);
  return before === null ? key.length + text.length : Math.max(0, text.length - before.length);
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

// A store's writes moved behind the page's next frame: `request` asks for one, which
// then comes once after the next frame however often it was asked for until then, so
// what a press shows is on screen before the store's text is made and handed to
// storage. While the page is hidden no frame comes, and a request writes at once;
// `flush` writes what was asked for at once (for a page that is hidden or closed).
export type FrameWrites = { request: () => void; flush: () => void };

export function writesAfterFrame(write: () => void): FrameWrites {
  let asked = false;
  let waiting = false;
  const flush = () => {
    if (!asked) return;
    asked = false;
    write();
  };
  const request = () => {
    asked = true;
    if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
      flush();
      return;
    }
    if (waiting) return;
    waiting = true;
    requestAnimationFrame(() =>
      setTimeout(() => {
        waiting = false;
        flush();
      }, 0),
    );
  };
  return { request, flush };
}

// Runs `flush` when the page is hidden or closed, where WebKit says so: it tells a page
// nothing when the program's window closes.
export function flushWhenHidden(flush: () => void): void {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  window.addEventListener('pagehide', flush);
}
