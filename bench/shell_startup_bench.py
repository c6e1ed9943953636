#!/usr/bin/env python3
"""The shell's cost, measured against a bare WebKitGTK window of the same size showing
an empty page (bench/reference/bare_webview.cpp), both driven the same way under an
Xvfb of their own:

  - start-up: from process start to the page's first paint (two animation frames after
    its first render; also the first contentful paint where there is content) and to its
    first answered command (the program: the page's first bridge call to be answered;
    the reference: its one message handler);
  - the bridge's round trip for a small command (get_tageston; the reference answers
    null at once): median and 99th percentile, timed in the page below WebKit's 1 ms
    clock resolution (see round_trips);
  - memory of the whole program, all its processes (the UI process and WebKit's web and
    network processes), idle with the page shown: peak RSS (VmHWM) summed, and PSS;
  - the same after a track: a catalogue track of the window tests' stand-in station played
    into a null sink of the benchmark's own, stopped, and left to settle; against the
    reference's idle figures (it plays nothing);
  - with --breakdown, PSS by process and mapping (the heap, malloc arenas, thread
    stacks, other anonymous memory, the libraries by kind, fonts, shared memory) for both.

Figures are printed with ratios program / reference; nothing is asserted.

  shell_startup_bench.py [--runs N] [--calls N] [--breakdown] [--no-compositing]
Environment: LUMIREL_PROGRAM, LUMIREL_BARE_WEBVIEW (defaults under build/default).
"""

import argparse
import os
import statistics
import time

from page_runs import BARE, Station, breakdown_kib, harness, memory_kib, play_and_stop, started, startup_marks

SUBJECTS = [("orvanta-lumirel", harness.PROGRAM, harness.APP_NAME, "get_tageston"),
            ("bare WebKitGTK window", BARE, "bare-webview", "ping")]


def round_trips(run, command, calls):
    """Round-trip times in ms. WebKit rounds performance.now() down to whole
    milliseconds, so each call starts right at a tick, and after its answer the page
    spins to the next tick: the spin count, at the calibrated spins per millisecond,
    is the time left in that tick."""
    return run.driver.execute_async_script(
        """const [cmd, calls, done] = arguments;
           const bridge = window.webkit.messageHandlers.lumirel;
           const key = window.__lumirelBridgeKey;  // the program's own pages have it
           const now = () => performance.now();
           function nextTick() { const t = now(); let n = 0; while (now() === t) n++; return [now(), n]; }
           (async () => {
             for (let i = 0; i < 200; i++) await bridge.postMessage({cmd, args: '{}', key});  // warm-up
             // Spins per whole tick; a tick the thread lost the processor in counts fewer,
             // so the rate is taken from the fast end.
             nextTick();
             const perTick = [];
             for (let i = 0; i < 300; i++) perTick.push(nextTick()[1]);
             perTick.sort((a, b) => a - b);
             const spinsPerMs = perTick[Math.floor(perTick.length * 0.9)];
             const times = [];
             for (let i = 0; i < calls; i++) {
               const [start] = nextTick();
               await bridge.postMessage({cmd, args: '{}', key});
               const [edge, left] = nextTick();
               times.push(edge - left / spinsPerMs - start);
             }
             return times;
           })().then(done, (e) => done(String(e)));""", command, calls)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def print_breakdown(title, program, reference):
    """PSS by process and mapping kind (medians over the runs), program beside reference."""
    def median_of(samples):
        keys = set().union(*samples) if samples else set()
        return {k: statistics.median(s.get(k, 0) for s in samples) for k in keys}

    program, reference = median_of(program), median_of(reference)
    print()
    print("PSS by process and mapping, %s (MiB, medians):" % title)
    print("  %-20s %-36s %9s %9s %9s" % ("process", "mapping", "program", "reference", "extra"))
    for proc in sorted({k[0] for k in program} | {k[0] for k in reference}):
        keys = {k for k in program if k[0] == proc} | {k for k in reference if k[0] == proc}
        rows = sorted(keys, key=lambda k: -(program.get(k, 0) - reference.get(k, 0)))
        total_p = sum(program.get(k, 0) for k in keys)
        total_r = sum(reference.get(k, 0) for k in keys)
        print("  %-20s %-36s %9.1f %9.1f %+9.1f" % (proc, "all", total_p / 1024, total_r / 1024,
                                                   (total_p - total_r) / 1024))
        for k in rows:
            p, r = program.get(k, 0), reference.get(k, 0)
            if max(p, r) >= 256:  # leave out what is below a quarter MiB on both sides
                print("  %-20s %-36s %9.1f %9.1f %+9.1f" % ("", k[1], p / 1024, r / 1024, (p - r) / 1024))


def sample_memory(run, into, suffix, breakdown):
    """Peak RSS, PSS and its anonymous part now (and the breakdown), into the subject's
    lists named with `suffix`."""
    hwm, pss, anon = memory_kib(run.pid)
    into["hwm" + suffix].append(hwm)
    into["pss" + suffix].append(pss)
    into["anon" + suffix].append(anon)
    if breakdown:
        into["map" + suffix].append(breakdown_kib(run.pid))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10, help="start-ups per subject (alternating)")
    parser.add_argument("--calls", type=int, default=2000, help="round trips per subject")
    parser.add_argument("--play-seconds", type=float, default=3.0, help="how long the track plays before its stop")
    parser.add_argument("--settle-seconds", type=float, default=5.0, help="wait after the stop before measuring")
    parser.add_argument("--no-compositing", action="store_true",
                        help="both subjects with WEBKIT_DISABLE_COMPOSITING_MODE=1")
    parser.add_argument("--breakdown", action="store_true",
                        help="also print PSS by process and mapping (idle and after a track)")
    args = parser.parse_args()
    env = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"} if args.no_compositing else {}

    xvfb = harness.Xvfb()
    station = Station()
    results = {name: {"paint": [], "contentful": [], "answer": [], "rtt": [], "hwm": [], "pss": [], "anon": [], "hwm_track": [],
                      "pss_track": [], "anon_track": [], "map": [], "map_track": []}
               for name, *_ in SUBJECTS}
    try:
        for i in range(args.runs):
            for name, program, browser, command in SUBJECTS:
                is_program = program == harness.PROGRAM
                # The program gets the station's settings (read at the first station command,
                # not at start) so that it can play a track after the idle measurement.
                with started(xvfb, program, browser, env, station.prepare if is_program else None) as run:
                    m = startup_marks(run, ["firstPaint", "firstAnswer"])
                    start_ms = run.started_ns / 1e6
                    results[name]["paint"].append(m["firstPaint"] - start_ms)
                    if m["contentful"]:
                        results[name]["contentful"].append(m["contentful"] - start_ms)
                    results[name]["answer"].append(m["firstAnswer"] - start_ms)
                    if i == 0:
                        results[name]["rtt"] = round_trips(run, command, args.calls)
                    # Idle with the page shown: let the start-up's work settle, then sample.
                    time.sleep(2)
                    sample_memory(run, results[name], "", args.breakdown)
                    if is_program:
                        play_and_stop(run, args.play_seconds)
                        time.sleep(args.settle_seconds)
                        sample_memory(run, results[name], "_track", args.breakdown)
    finally:
        station.close()
        xvfb.stop()

    print("machine: %d cores; %d start-ups per subject, %d round trips%s" % (
        os.cpu_count(), args.runs, args.calls, "; WEBKIT_DISABLE_COMPOSITING_MODE=1" if args.no_compositing else ""))
    print("%-28s %14s %14s %12s %12s" % ("", "first paint", "first answer", "rtt median", "rtt p99"))
    rows = {}
    for name, *_ in SUBJECTS:
        r = results[name]
        rows[name] = (statistics.median(r["paint"]), statistics.median(r["answer"]), statistics.median(r["rtt"]),
                      percentile(r["rtt"], 0.99))
        print("%-28s %11.1f ms %11.1f ms %9.3f ms %9.3f ms" % ((name,) + rows[name]))
    program, reference = rows[SUBJECTS[0][0]], rows[SUBJECTS[1][0]]
    print("%-28s %13.2fx %13.2fx %11.2fx %11.2fx" % (
        ("ratio program / reference",) + tuple(p / q for p, q in zip(program, reference))))
    print()
    # Memory idle, and after a track; the reference plays nothing, so the program's figures
    # after a track are taken against the reference's idle ones.
    print("%-28s %14s %12s %12s %16s %16s %16s" % ("memory (MiB)", "peak RSS sum", "PSS idle", "anon PSS",
                                                    "peak RSS, track", "PSS after track", "anon PSS, track"))
    rows = {}
    for name, *_ in SUBJECTS:
        r = results[name]
        idle = [statistics.median(r[k]) / 1024 for k in ("hwm", "pss", "anon")]
        track = [statistics.median(r[k]) / 1024 for k in ("hwm_track", "pss_track", "anon_track")] if r["pss_track"] \
            else None
        rows[name] = (idle, track)
        print("%-28s %14.1f %12.1f %12.1f %s" % (
            (name,) + tuple(idle) + (" ".join("%16.1f" % v for v in track) if track else "%16s %16s %16s" % (
                "-", "-", "-"),)))
    (p_idle, p_track), (r_idle, _) = rows[SUBJECTS[0][0]], rows[SUBJECTS[1][0]]
    print("%-28s %13.2fx %11.2fx %11.2fx %15.2fx %15.2fx %15.2fx" % (
        ("ratio program / reference",) + tuple(p / q for p, q in zip(p_idle + p_track, r_idle + r_idle))))
    for name, *_ in SUBJECTS:
        contentful = results[name]["contentful"]
        print("first contentful paint, %s: %s" % (
            name, "%.1f ms" % statistics.median(contentful) if contentful else "none (the page shows no content)"))
    print("(medians over the start-ups; first paint (two animation frames after the first render), first")
    print(" contentful paint and first answer from process start; after a track: a catalogue track played")
    print(" %.0f s and stopped, %.0f s before the sample, taken against the reference's idle figures)"
          % (args.play_seconds, args.settle_seconds))
    if args.breakdown:
        reference_name = SUBJECTS[1][0]
        print_breakdown("idle", results[SUBJECTS[0][0]]["map"], results[reference_name]["map"])
        print_breakdown("after a track (reference idle)", results[SUBJECTS[0][0]]["map_track"],
                        results[reference_name]["map"])


if __name__ == "__main__":
    main()
