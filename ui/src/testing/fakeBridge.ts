// A stand-in for the bridge module in component tests: `vi.mock('../bridge', () =>
// import('../testing/fakeBridge'))`. Commands are answered from per-test handlers, every
// call is recorded, and callbacks can be delivered to as the program would.

import { CallbackTable, type Callback } from '../callbackTable';

type Args = Record<string, unknown>;
type Handler = (args: Args) => unknown;

export type Deferred<T = unknown> = { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void };

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const handlers = new Map<string, Handler>();
const callbacks = new CallbackTable();

export const calls: { cmd: string; args: Args }[] = [];

export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  calls.push({ cmd, args });
  const handler = handlers.get(cmd);
  if (!handler) return Promise.reject(`no fake answer for ${cmd}`);
  try {
    return Promise.resolve(handler(args) as T);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function registerCallback(callback: Callback): number {
  return callbacks.register(callback);
}

export function unregisterCallback(id: number): void {
  callbacks.unregister(id);
}

export const fake = {
  reset(): void {
    handlers.clear();
    callbacks.clear();
    calls.length = 0;
  },
  // Answers every call of the command through `handler` (a thrown text rejects).
  on(cmd: string, handler: Handler): void {
    handlers.set(cmd, handler);
  },
  answer(cmd: string, value: unknown): void {
    handlers.set(cmd, () => value);
  },
  fail(cmd: string, text: string): void {
    handlers.set(cmd, () => {
      throw text;
    });
  },
  // Leaves every call of the command open; the test settles each one from the list.
  hold(cmd: string): Deferred[] {
    const pending: Deferred[] = [];
    handlers.set(cmd, () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    });
    return pending;
  },
  names(): string[] {
    return calls.map((c) => c.cmd);
  },
  argsOf(cmd: string): Args[] {
    return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
  deliver(callbackId: number, payload: unknown): void {
    callbacks.get(callbackId)?.(payload);
  },
  hasCallback(callbackId: number): boolean {
    return callbacks.get(callbackId) !== undefined;
  },
};
