// A stand-in for the program behind `commands.ts`: every call is recorded and stays open
// until the test answers it, unless a responder for its command answers at once.

export type Call = {
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
};

type Responder = (call: Call) => void;

export class FakeBackend {
  calls: Call[] = [];
  private responders = new Map<string, Responder>();

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<never> =>
    new Promise((resolve, reject) => {
      const call: Call = {
        cmd,
        args,
        settled: false,
        resolve: (value) => {
          if (call.settled) return;
          call.settled = true;
          resolve(value as never);
        },
        reject: (error) => {
          if (call.settled) return;
          call.settled = true;
          reject(error);
        },
      };
      this.calls.push(call);
      this.responders.get(cmd)?.(call);
    });

  // Answers every later call of the command at once (a function sees the arguments).
  reply(cmd: string, answer: unknown | ((args: Record<string, unknown>) => unknown)): void {
    this.responders.set(cmd, (call) => call.resolve(typeof answer === 'function' ? (answer as (a: unknown) => unknown)(call.args) : answer));
  }

  // Answers every later call of the command as the responder decides.
  respond(cmd: string, responder: Responder): void {
    this.responders.set(cmd, responder);
  }

  fail(cmd: string, text: string): void {
    this.responders.set(cmd, (call) => call.reject(text));
  }

  // Later calls of the command stay open until answered by hand.
  hold(cmd: string): void {
    this.responders.delete(cmd);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.callsOf(cmd).map((call) => call.args);
  }

  open(cmd: string): Call[] {
    return this.callsOf(cmd).filter((call) => !call.settled);
  }

  // The single open call of the command; a test that expects exactly one fails otherwise.
  only(cmd: string): Call {
    const open = this.open(cmd);
    if (open.length !== 1) throw new Error(`${open.length} open calls of ${cmd}`);
    return open[0];
  }

  // Answers whatever is still open with null and forgets everything.
  reset(): void {
    for (const call of this.calls) call.resolve(null);
    this.calls = [];
    this.responders.clear();
  }
}

export const backend = new FakeBackend();

const call =
  (cmd: string) =>
  (args: Record<string, unknown> = {}) =>
    backend.invoke(cmd, args);

// The same names as `commands.ts`.
export const fakeCommands = {
  playStream: call('play_stream'),
  stopStream: call('stop_stream'),
  getNowPlaying: call('get_now_playing'),
  fetchOndemandLibrary: call('fetch_ondemand_library'),
  playOndemandTrack: call('play_ondemand_track'),
  stopOndemand: call('stop_ondemand'),
  seekOndemand: call('seek_ondemand'),
  getOndemandPosition: call('get_ondemand_position'),
  scanLocalDirectory: call('scan_local_directory'),
  analyzeLocalTrack: call('analyze_local_track'),
  playLocalTrack: call('play_local_track'),
  stopLocal: call('stop_local'),
  seekLocal: call('seek_local'),
  getLocalPosition: call('get_local_position'),
  startStimmton: call('start_stimmton'),
  stopStimmton: call('stop_stimmton'),
  toggleSchumann: call('toggle_schumann'),
  getSchumannHz: call('get_schumann_hz'),
  getTageston: call('get_tageston'),
};
