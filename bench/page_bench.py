#!/usr/bin/env python3
"""The real page's cost, against the bare WebKitGTK window of bench/reference/ (same
size, an empty page), both driven the same way under an Xvfb of their own:

  - start-up: from process start to the page's first paint (two animation frames after
    its first render), its first contentful paint, and the tone of the day painted (two
    frames after the panel first shows it; the program only);
  - idle: CPU of the whole program, all its processes (the UI process and WebKit's web
    and network processes), while the page stands idle on the live-stream tab, as a
    percentage of one core over --idle-seconds;
  - playing (the program only): the same CPU while the live stream plays on its tab
    (with a now-playing feed that changes songs) and while a catalogue track plays with
    the player bar's time running, each from the stand-in station into a null sink of
    the benchmark's own, over --play-seconds.

The program decides itself whether WebKit composites with GL (LUMIREL_COMPOSITING,
default auto: off where no GPU renderer is found, as under Xvfb). Besides the program as
it decides, it runs with compositing forced on (LUMIREL_COMPOSITING=on, WebKit's own
default) and with WebKit's WEBKIT_DISABLE_COMPOSITING_MODE=1; the bare window keeps
WebKit's default, as any other program would. The playing figures are put against the
program with compositing on, measured in the same run.

Figures are printed with ratios to the references; nothing is asserted.

  page_bench.py [--runs N] [--idle-seconds S] [--idle-runs N] [--play-seconds S] [--play-runs N]
Environment: LUMIREL_PROGRAM, LUMIREL_BARE_WEBVIEW (defaults under build/default).
"""

import argparse
import os
import statistics
import sys
import time

from page_runs import BARE, TRACK_ID, Station, harness, started, startup_marks

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "e2e"))
import page  # noqa: E402

PROGRAM = "orvanta-lumirel"
REFERENCE = "bare WebKitGTK window"
COMPOSITING_ON = "orvanta-lumirel, compositing on"
NO_COMPOSITING = "orvanta-lumirel, WEBKIT_DISABLE_..."
# name, program, browser name, extra environment, page has the tone of the day, measured idle
SUBJECTS = [(PROGRAM, harness.PROGRAM, harness.APP_NAME, {}, True, True),
            (REFERENCE, BARE, "bare-webview", {}, False, True),
            (COMPOSITING_ON, harness.PROGRAM, harness.APP_NAME, {"LUMIREL_COMPOSITING": "on"}, True, True),
            (NO_COMPOSITING, harness.PROGRAM, harness.APP_NAME, {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, True, False)]
PLAYING = [s for s in SUBJECTS if s[0] in (PROGRAM, COMPOSITING_ON)]
TICKS = os.sysconf("SC_CLK_TCK")
TRACK_SECONDS = 180  # plays on well past a measurement


# The program's processes by what they do: its own (the UI and audio), WebKit's web
# process (the page: script, layout, painting), its network process and the rest.
KINDS = [("UI", None), ("web", "WebKitWebProces"), ("network", "WebKitNetworkPr")]


def kind(pid, root):
    if pid == root:
        return "UI"
    name = harness.process_name(pid)
    return next((k for k, prefix in KINDS if prefix and name.startswith(prefix)), "other")


def cpu_ticks(pid):
    """utime + stime of the process and every process below it, by pid, with its kind."""
    ticks = {}
    for p in [pid] + harness.descendants(pid):
        fields = harness._read("/proc/%d/stat" % p).rsplit(")", 1)
        if len(fields) == 2:
            rest = fields[1].split()
            ticks[p] = (int(rest[11]) + int(rest[12]), kind(p, pid))
    return ticks


def cpu_percent(run, seconds):
    """The program's CPU over the next `seconds`, in % of one core: the total and by
    kind of process. A process that starts meanwhile counts from 0, one that ends drops
    out."""
    before, t0 = cpu_ticks(run.pid), time.monotonic()
    time.sleep(seconds)
    after, t1 = cpu_ticks(run.pid), time.monotonic()
    by_kind = {}
    for p, (t, k) in after.items():
        by_kind[k] = by_kind.get(k, 0.0) + 100.0 * (t - before.get(p, (0, k))[0]) / TICKS / (t1 - t0)
    return sum(by_kind.values()), by_kind


def play_live(run):
    harness.wait_until(lambda: page.live_status(run) == "Bereit", "the live view")
    page.click(run, "[data-testid=live-button]")
    harness.wait_until(lambda: page.live_status(run) == "Verbunden", "the stream to play")
    harness.wait_until(lambda: page.text(run, "[data-testid=song-title]"), "a song to be shown")


def play_track(run):
    page.select_tab(run, "Mediathek")
    harness.wait_until(lambda: page.texts(run, "[data-testid=library-row]"), "the catalogue")
    page.click(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID)
    harness.wait_until(lambda: ":" in (page.text(run, "[data-testid=player-time]") or ""), "the track's time")


SCENES = [("live stream playing", play_live), ("player bar time running", play_track)]


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=8, help="start-ups per subject (alternating)")
    parser.add_argument("--idle-seconds", type=float, default=20.0, help="length of each idle measurement")
    parser.add_argument("--idle-runs", type=int, default=2, help="idle measurements per subject")
    parser.add_argument("--play-seconds", type=float, default=20.0, help="length of each playing measurement")
    parser.add_argument("--play-runs", type=int, default=2, help="playing measurements per subject and scene")
    args = parser.parse_args()

    xvfb = harness.Xvfb()
    results = {name: {"paint": [], "contentful": [], "tageston": [], "idle": []} for name, *_ in SUBJECTS}
    playing = {(name, scene): [] for name, *_ in PLAYING for scene, _ in SCENES}
    try:
        for i in range(max(args.runs, args.idle_runs)):
            for name, program, browser, env, tageston, idle in SUBJECTS:
                if i >= args.runs and not idle:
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
                    if i < args.idle_runs and idle:
                        # Let the start-up's work (update check, event subscription) settle.
                        time.sleep(3)
                        results[name]["idle"].append(cpu_percent(run, args.idle_seconds)[0])
        if args.play_runs > 0:
            station = Station(track_seconds=TRACK_SECONDS, live=True)
            try:
                for _ in range(args.play_runs):
                    for scene, play in SCENES:
                        for name, program, browser, env, *_ in PLAYING:
                            with started(xvfb, program, browser, env, station.prepare) as run:
                                run.wait_for_page()
                                play(run)
                                time.sleep(3)  # past the start of playback
                                playing[(name, scene)].append(cpu_percent(run, args.play_seconds))
            finally:
                station.close()
    finally:
        xvfb.stop()

    print("machine: %d cores; %d start-ups per subject, %d idle runs of %.0f s, %d playing runs of %.0f s"
          % (os.cpu_count(), args.runs, args.idle_runs, args.idle_seconds, args.play_runs, args.play_seconds))
    print("%-36s %13s %17s %15s %13s" % ("", "first paint", "contentful paint", "tone of day", "idle CPU"))
    rows = {}
    for name, *_ in SUBJECTS:
        r = results[name]
        rows[name] = (median(r["paint"]), median(r["contentful"]), median(r["tageston"]), median(r["idle"]))
        cells = ["%10.1f ms" % rows[name][0],
                 "%14.1f ms" % rows[name][1] if r["contentful"] else "%17s" % "none",
                 "%12.1f ms" % rows[name][2] if r["tageston"] else "%15s" % "-",
                 "%11.2f %%" % rows[name][3] if r["idle"] else "%13s" % "-"]
        print("%-36s %s" % (name, " ".join(cells)))
    reference = rows[REFERENCE]
    for name in (PROGRAM, COMPOSITING_ON):
        print("%-36s %12.2fx %17s %15s %12.2fx" % ("ratio %s / reference" % ("program" if name == PROGRAM else "on"),
                                                    ratio(rows[name][0], reference[0]), "", "",
                                                    ratio(rows[name][3], reference[3])))
    print("(medians; times from process start; the tone of the day two frames after the panel shows it;")
    print(" idle CPU summed over the program's processes, in % of one core, on the live-stream tab)")
    if args.play_runs > 0:
        print()
        for scene, _ in SCENES:
            print("%-36s %10s %10s %10s %10s %10s" % ("CPU, " + scene, "total", "UI", "web", "network", "other"))
            for name, *_ in PLAYING:
                taken = playing[(name, scene)]
                cells = [median([t for t, _ in taken])] + [median([k.get(c, 0.0) for _, k in taken])
                                                           for c in ("UI", "web", "network", "other")]
                print("%-36s %s" % (name, " ".join("%8.2f %%" % v for v in cells)))
            on = median([t for t, _ in playing[(COMPOSITING_ON, scene)]])
            program = median([t for t, _ in playing[(PROGRAM, scene)]])
            print("%-36s %9.2fx" % ("ratio program / compositing on", ratio(program, on)))
        print("(medians; all the program's processes, in % of one core; each scene measured from 3 s after")
        print(" playback started)")


if __name__ == "__main__":
    main()
