// The one module that talks to the native side; every component reaches the back end
// through it, so tests replace it with a fake.
//
// How page and program speak (the program's half is the shell under src/platform/shell):
// - A call posts {cmd, args, key} to the script message handler "lumirel", `args` being
//   the argument object as JSON text, so the program reads exactly what was written, and
//   `key` the bridge's key, which the program hands to the top frame of its own page
//   only (window.__lumirelBridgeKey); a call without it is refused. The reply is the
//   answer as JSON text; a failure rejects with the plain failure text.
// - Names beginning with "plugin:" ("plugin:event|listen") go to the shell's plug-ins.
// - The program delivers events and channel messages by calling
//   window.__lumirel.deliver(callbackId, payloadJson) with both as arguments, never as
//   script text. A callback id comes from registerCallback and is handed to a plug-in
//   ("plugin:event|listen" takes it as `handler`, a download takes it as `onEvent`).

import { CallbackTable, type Callback } from './callbackTable';
import { markStartup } from './startupMarks';
import { texts } from './texts';

type MessageHandler = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __lumirel?: { deliver(callbackId: number, payloadJson: string): void };
    __lumirelBridgeKey?: string;
  }
}

const callbacks = new CallbackTable();

// How much of an event's payload that is not JSON goes into its log line.
const EVENT_LOG_CHARS = 200;

window.__lumirel = {
  deliver(callbackId, payloadJson) {
    const callback = callbacks.get(callbackId);
    if (!callback) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      // Dropped, but logged: what the program sent is a fault to be found. Its start only,
      // as a payload may be long.
      console.error(texts.eventNotJsonLog, failureText(error), String(payloadJson).slice(0, EVENT_LOG_CHARS));
      return;
    }
    callback(payload);
  },
};

// The text of a rejection, whatever form the web view gave it.
function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Calls a command by name; resolves with its answer (null for none) or rejects with its
// failure text, a plain string.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.lumirel;
  if (!handler) throw 'Native bridge unavailable';
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, args: JSON.stringify(args), key: window.__lumirelBridgeKey });
  } catch (error) {
    throw failureText(error);
  }
  markStartup('firstAnswer');
  if (typeof answer !== 'string') return null as T;
  try {
    return JSON.parse(answer) as T;
  } catch (error) {
    // Like every other failure, a text: the callers show or log rejections as text.
    throw `Invalid answer of ${cmd}: ${failureText(error)}`;
  }
}

// Registers a function the program may call through deliver(); returns its id.
export function registerCallback(callback: Callback): number {
  return callbacks.register(callback);
}

export function unregisterCallback(id: number): void {
  callbacks.unregister(id);
}
