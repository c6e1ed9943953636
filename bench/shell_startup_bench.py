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
    network processes), idle with the page shown: peak RSS (VmHWM) summed, and PSS.

Figures are printed with ratios program / reference; nothing is asserted.

  shell_startup_bench.py [--runs N] [--calls N]
Environment: LUMIREL_PROGRAM, LUMIREL_BARE_WEBVIEW (defaults under build/default).
"""

import argparse
import os
import statistics
import time

from page_runs import BARE, harness, started, startup_marks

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
           const now = () => performance.now();
           function nextTick() { const t = now(); let n = 0; while (now() === t) n++; return [now(), n]; }
           (async () => {
             for (let i = 0; i < 200; i++) await bridge.postMessage({cmd, args: '{}'});  // warm-up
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
               await bridge.postMessage({cmd, args: '{}'});
               const [edge, left] = nextTick();
               times.push(edge - left / spinsPerMs - start);
             }
             return times;
           })().then(done, (e) => done(String(e)));""", command, calls)


def memory_kib(pid):
    """Peak RSS (summed VmHWM) and PSS of the process and everything below it."""
    hwm = pss = 0
    for p in [pid] + harness.descendants(pid):
        status = harness._read("/proc/%d/status" % p)
        for line in status.splitlines():
            if line.startswith("VmHWM:"):
                hwm += int(line.split()[1])
        for line in harness._read("/proc/%d/smaps_rollup" % p).splitlines():
            if line.startswith("Pss:"):
                pss += int(line.split()[1])
    return hwm, pss


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10, help="start-ups per subject (alternating)")
    parser.add_argument("--calls", type=int, default=2000, help="round trips per subject")
    args = parser.parse_args()

    xvfb = harness.Xvfb()
    results = {name: {"paint": [], "contentful": [], "answer": [], "rtt": [], "hwm": [], "pss": []}
               for name, *_ in SUBJECTS}
    try:
        for i in range(args.runs):
            for name, program, browser, command in SUBJECTS:
                with started(xvfb, program, browser) as run:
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
                    hwm, pss = memory_kib(run.pid)
                    results[name]["hwm"].append(hwm)
                    results[name]["pss"].append(pss)
    finally:
        xvfb.stop()

    print("machine: %d cores; %d start-ups per subject, %d round trips" % (os.cpu_count(), args.runs, args.calls))
    print("%-28s %14s %14s %12s %12s %14s %12s" % ("", "first paint", "first answer", "rtt median", "rtt p99",
                                                   "peak RSS sum", "PSS idle"))
    rows = {}
    for name, *_ in SUBJECTS:
        r = results[name]
        rows[name] = (statistics.median(r["paint"]), statistics.median(r["answer"]), statistics.median(r["rtt"]),
                      percentile(r["rtt"], 0.99), statistics.median(r["hwm"]) / 1024, statistics.median(r["pss"]) / 1024)
        print("%-28s %11.1f ms %11.1f ms %9.3f ms %9.3f ms %10.1f MiB %8.1f MiB" % ((name,) + rows[name]))
    program, reference = rows[SUBJECTS[0][0]], rows[SUBJECTS[1][0]]
    print("%-28s %13.2fx %13.2fx %11.2fx %11.2fx %13.2fx %11.2fx" % (
        ("ratio program / reference",) + tuple(p / q for p, q in zip(program, reference))))
    for name, *_ in SUBJECTS:
        contentful = results[name]["contentful"]
        print("first contentful paint, %s: %s" % (
            name, "%.1f ms" % statistics.median(contentful) if contentful else "none (the page shows no content)"))
    print("(medians over the start-ups; first paint (two animation frames after the first render), first")
    print(" contentful paint and first answer from process start)")


if __name__ == "__main__":
    main()
