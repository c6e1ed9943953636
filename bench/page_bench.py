#!/usr/bin/env python3
"""The real page's cost, against the bare WebKitGTK window of bench/reference/ (same
size, an empty page), both driven the same way under an Xvfb of their own:

  - start-up: from process start to the page's first paint (two animation frames after
    its first render), its first contentful paint, and the tone of the day painted (two
    frames after the panel first shows it; the program only);
  - idle: CPU of the whole program, all its processes (the UI process and WebKit's web
    and network processes), while the page stands idle on the live-stream tab, as a
    percentage of one core over --idle-seconds.

A third subject is the program with WebKit's accelerated compositing switched off
(WEBKIT_DISABLE_COMPOSITING_MODE=1): under Xvfb the compositor draws with software GL,
and its first frame of a page with content is what keeps the second animation frame
waiting; the row shows how much of the first paint that is.

Figures are printed with ratios to the reference; nothing is asserted.

  page_bench.py [--runs N] [--idle-seconds S]
Environment: LUMIREL_PROGRAM, LUMIREL_BARE_WEBVIEW (defaults under build/default).
"""

import argparse
import os
import statistics
import time

from page_runs import BARE, harness, started, startup_marks

REFERENCE = "bare WebKitGTK window"
NO_COMPOSITING = "orvanta-lumirel, no compositing"
# name, program, browser name, extra environment, page has the tone of the day
SUBJECTS = [("orvanta-lumirel", harness.PROGRAM, harness.APP_NAME, {}, True),
            (REFERENCE, BARE, "bare-webview", {}, False),
            (NO_COMPOSITING, harness.PROGRAM, harness.APP_NAME, {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, True)]
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of the process and every process below it, by pid."""
    ticks = {}
    for p in [pid] + harness.descendants(pid):
        fields = harness._read("/proc/%d/stat" % p).rsplit(")", 1)
        if len(fields) == 2:
            rest = fields[1].split()
            ticks[p] = int(rest[11]) + int(rest[12])
    return ticks


def idle_cpu_percent(run, seconds):
    """The program's CPU over `seconds` of standing idle, in % of one core. A process
    that starts meanwhile counts from 0, one that ends drops out."""
    before, t0 = cpu_ticks(run.pid), time.monotonic()
    time.sleep(seconds)
    after, t1 = cpu_ticks(run.pid), time.monotonic()
    used = sum(t - before.get(p, 0) for p, t in after.items())
    return 100.0 * used / TICKS / (t1 - t0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=8, help="start-ups per subject (alternating)")
    parser.add_argument("--idle-seconds", type=float, default=20.0, help="length of each idle measurement")
    parser.add_argument("--idle-runs", type=int, default=2, help="idle measurements per subject")
    args = parser.parse_args()

    xvfb = harness.Xvfb()
    results = {name: {"paint": [], "contentful": [], "tageston": [], "idle": []} for name, *_ in SUBJECTS}
    try:
        for i in range(max(args.runs, args.idle_runs)):
            for name, program, browser, env, tageston in SUBJECTS:
                if i >= args.runs and (name == NO_COMPOSITING):
                    continue
                with started(xvfb, program, browser, env) as run:
                    m = startup_marks(run, ["firstPaint"] + (["tagestonShown"] if tageston else []))
                    start_ms = run.started_ns / 1e6
                    if i < args.runs:
                        results[name]["paint"].append(m["firstPaint"] - start_ms)
                        if m["contentful"]:
                            results[name]["contentful"].append(m["contentful"] - start_ms)
                        if tageston:
                            results[name]["tageston"].append(m["tagestonShown"] - start_ms)
                    if i < args.idle_runs and name != NO_COMPOSITING:
                        # Let the start-up's work (update check, event subscription) settle.
                        time.sleep(3)
                        results[name]["idle"].append(idle_cpu_percent(run, args.idle_seconds))
    finally:
        xvfb.stop()

    def median(values):
        return statistics.median(values) if values else float("nan")

    print("machine: %d cores; %d start-ups per subject, %d idle runs of %.0f s"
          % (os.cpu_count(), args.runs, args.idle_runs, args.idle_seconds))
    print("%-32s %13s %17s %15s %13s" % ("", "first paint", "contentful paint", "tone of day", "idle CPU"))
    rows = {}
    for name, *_ in SUBJECTS:
        r = results[name]
        rows[name] = (median(r["paint"]), median(r["contentful"]), median(r["tageston"]), median(r["idle"]))
        cells = ["%10.1f ms" % rows[name][0],
                 "%14.1f ms" % rows[name][1] if r["contentful"] else "%17s" % "none",
                 "%12.1f ms" % rows[name][2] if r["tageston"] else "%15s" % "-",
                 "%11.2f %%" % rows[name][3] if r["idle"] else "%13s" % "-"]
        print("%-32s %s" % (name, " ".join(cells)))
    program, reference = rows[SUBJECTS[0][0]], rows[REFERENCE]
    print("%-32s %12.2fx %17s %15s %12.2fx" % ("ratio program / reference", program[0] / reference[0], "", "",
                                                program[3] / reference[3] if reference[3] else float("nan")))
    print("(medians; times from process start; the tone of the day two frames after the panel shows it;")
    print(" idle CPU summed over the program's processes, in % of one core, on the live-stream tab)")


if __name__ == "__main__":
    main()
