#!/usr/bin/env python3
"""What the program costs while a catalogue track plays, cost by cost, against the least
it could cost, measured side by side in one run:

  - the program: the real window under an Xvfb of the benchmark's own, the catalogue
    tab with --rows rows, one track playing from the stand-in station into a null sink
    of the benchmark's own, the player bar's time running (the page polls the position
    every 250 ms);
  - the command console (the real dispatcher and commands without a window) playing the
    same track to the same pitch into the same kind of sink, asked for the position
    every 250 ms on its input as the page asks;
  - the bare WebKitGTK window of bench/reference/ (same size, the program's compositing
    choice) polling through its script message handler every 250 ms and repainting one
    line with the answer.

The console plus the bare window is the floor: the audio work the program must do and
the least a window polling as often costs. For each, CPU in % of one core over
--play-seconds, from --settle-seconds (default 3) after the first shown time: per thread
by name in the processes that play (the decode thread "OnDemandDecode", the output
thread "AudioOutput-WASAPI", the rest of the process), and per process for WebKit's web
and network processes. WebKit compiles the page's script to its faster tiers for about
half a minute of polls (its JIT worker thread), so a measurement that starts later shows
what playing costs from then on. Then the whole program against console + bare window,
and each cost against its counterpart. The X server and the sound server are shown
beside, outside the totals. The measured processes (and the X and sound servers) run at
nice -5 where the benchmark may raise them; the machine's load is printed with every
measurement. The subjects take turns, --runs times; medians are printed, and every
run's totals.

Figures are printed with their ratios; nothing is asserted.

  playing_cost_bench.py [--runs N] [--play-seconds S] [--settle-seconds S] [--rows N] [--threads]
Environment: LUMIREL_PROGRAM, LUMIREL_COMMAND_CONSOLE, LUMIREL_BARE_WEBVIEW.
"""

import argparse
import collections
import contextlib
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

from page_runs import BARE, TRACK_ID, Station, harness

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "e2e"))
import page  # noqa: E402

CONSOLE = os.environ.get("LUMIREL_COMMAND_CONSOLE", os.path.join(os.path.dirname(harness.PROGRAM), "command_console"))
TICKS = os.sysconf("SC_CLK_TCK")
TRACK_SECONDS = 300  # plays on well past a measurement
POLL_S = 0.25  # the page's position poll
NICE = -5

DECODE, OUTPUT = "OnDemandDecode", "AudioOutput-WAS"  # thread names (15 characters at most)
PROGRAM, CONSOLE_NAME, BARE_NAME = "program", "console", "bare window"


# Reading CPU from /proc.

def _stat_fields(path):
    text = harness._read(path)
    if ")" not in text:
        return None
    return text.rsplit(")", 1)[1].split()


def process_seconds(pid):
    """utime + stime of a whole process (its ended threads included), in s."""
    fields = _stat_fields("/proc/%d/stat" % pid)
    return (int(fields[11]) + int(fields[12])) / TICKS if fields else None


def threads(pid):
    """{tid: (name, seconds on a CPU)} of a process's threads, from schedstat (ns)."""
    found = {}
    with contextlib.suppress(OSError):
        for entry in os.listdir("/proc/%d/task" % pid):
            tid = int(entry)
            run = harness._read("/proc/%d/task/%d/schedstat" % (pid, tid)).split()
            name = harness._read("/proc/%d/task/%d/comm" % (pid, tid)).strip()
            if run:
                found[tid] = (name, int(run[0]) / 1e9)
    return found


def process_kind(pid, root):
    if pid == root:
        return "UI"
    name = harness.process_name(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def snapshot(root):
    """Every process of the tree: {pid: (kind, process seconds, threads)}."""
    taken = {}
    for pid in [root] + harness.descendants(root):
        seconds = process_seconds(pid)
        if seconds is not None:
            taken[pid] = (process_kind(pid, root), seconds, threads(pid))
    return taken


def system_busy():
    """(busy, total) jiffies of all CPUs, from /proc/stat."""
    fields = [int(v) for v in harness._read("/proc/stat").splitlines()[0].split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def raise_priority(pids):
    """nice -5 for every thread of the processes (nice is a thread's own on Linux); a
    thread started later inherits it from the one that starts it."""
    for pid in pids:
        with contextlib.suppress(OSError):
            for entry in os.listdir("/proc/%d/task" % pid):
                with contextlib.suppress(OSError):
                    os.setpriority(os.PRIO_PROCESS, int(entry), NICE)


def sound_server_pid():
    server = os.environ.get("PULSE_SERVER", "")
    if not server.startswith("unix:"):
        return None
    text = harness._read(os.path.join(os.path.dirname(server[5:]), "runtime", "pid")).strip()
    return int(text) if text.isdigit() else None


def measure(root, seconds, beside):
    """CPU over `seconds` in % of one core: {"costs": {kind or thread cost: %},
    "threads": {(kind, name): %}, "beside": {name: %}, "load": (1-min load, machine busy
    %)}. `beside` names outside processes ({name: pid}) shown apart."""
    raise_priority([root] + harness.descendants(root) + [p for p in beside.values() if p])
    load = os.getloadavg()[0]
    before, outside, busy0, t0 = snapshot(root), {n: process_seconds(p) for n, p in beside.items() if p}, \
        system_busy(), time.monotonic()
    time.sleep(seconds)
    after, busy1, t1 = snapshot(root), system_busy(), time.monotonic()
    outside_after = {n: process_seconds(p) for n, p in beside.items() if p}
    span = t1 - t0

    def percent(value):
        return 100.0 * value / span

    costs = collections.Counter()
    by_thread = collections.Counter()
    for pid, (kind, seconds_after, threads_after) in after.items():
        kind_before, seconds_before, threads_before = before.get(pid, (kind, 0.0, {}))
        costs[kind] += percent(seconds_after - seconds_before)
        for tid, (name, run) in threads_after.items():
            by_thread[(kind, name)] += percent(run - threads_before.get(tid, (name, 0.0))[1])
    costs["decode"] = by_thread[("UI", DECODE)]
    costs["output"] = by_thread[("UI", OUTPUT)]
    costs["UI rest"] = max(0.0, costs["UI"] - costs["decode"] - costs["output"])
    costs["total"] = sum(costs[k] for k in ("UI", "web", "network", "other"))
    shown_beside = {n: percent(outside_after[n] - v) for n, v in outside.items()
                    if v is not None and outside_after.get(n) is not None}
    machine = 100.0 * (busy1[0] - busy0[0]) / max(1, busy1[1] - busy0[1])
    return {"costs": dict(costs), "threads": dict(by_thread), "beside": shown_beside,
            "load": (load, machine * os.cpu_count())}


# The three subjects.

def shows_time(run):
    return re.fullmatch(r"\d+:\d\d / \d+:\d\d", page.text(run, "[data-testid=player-time]") or "")


class ProgramSubject:
    name = PROGRAM

    def __init__(self, xvfb, station, settle):
        self.xvfb, self.station, self.settle = xvfb, station, settle
        self.compositing = None
        self.target_hz = None

    def measure(self, seconds, beside):
        profile = harness.Profile(self.xvfb.display)
        self.station.prepare(profile)
        run = harness.DriverRun(profile)
        try:
            run.wait_for_page()
            hz = harness.wait_until(lambda: page.text(run, "[data-testid=tageston-hz]"), "the tone of the day")
            self.target_hz = float(re.search(r"\d+(\.\d+)?", hz).group(0))
            page.select_tab(run, "Mediathek")
            harness.wait_until(lambda: page.text(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID),
                               "the catalogue")
            page.click(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID)
            harness.wait_until(lambda: shows_time(run), "the track's time")
            time.sleep(self.settle)
            taken = measure(run.pid, seconds, beside)
            if not shows_time(run):
                raise AssertionError("the track stopped during the measurement")
            # The shell's line goes to standard output, which the driver's log holds.
            chosen = re.search(r"Accelerated compositing (on|off)", run.output() + run.stderr())
            if chosen is None:
                raise AssertionError("the program did not say whether it composites")
            self.compositing = chosen.group(1)
            return taken
        finally:
            run.quit()
            run.kill_program()
            profile.remove()


class ConsoleSubject:
    name = CONSOLE_NAME

    def __init__(self, xvfb, station, program, settle):
        self.xvfb, self.station, self.program, self.settle = xvfb, station, program, settle

    def measure(self, seconds, beside):
        profile = harness.Profile(self.xvfb.display)
        self.station.prepare(profile)
        stderr = open(os.path.join(profile.root, "console.stderr"), "w")
        process = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                   env=profile.env(display=False), text=True, bufsize=1)
        answers = []
        arrived = threading.Condition()

        def read():
            for line in process.stdout:
                with arrived:
                    answers.append(line)
                    arrived.notify_all()

        def answer(index):
            with arrived:
                if not arrived.wait_for(lambda: len(answers) > index, timeout=harness.STEP_TIMEOUT):
                    raise AssertionError("the console gave no answer")
                return json.loads(answers[index])

        polling = threading.Event()

        def poll():
            while not polling.wait(POLL_S):
                with contextlib.suppress(OSError, ValueError):
                    process.stdin.write("get_ondemand_position\n")

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        poller = threading.Thread(target=poll, daemon=True)
        try:
            # The page plays to its effective pitch, the tone of the day.
            process.stdin.write("get_tageston\n")
            hz = answer(0)["ok"]["hz"]
            if self.program.target_hz is not None and abs(hz - self.program.target_hz) > 0.05:
                raise AssertionError("the console's tone of the day %s is not the page's %s" % (hz, self.program.target_hz))
            url = "https://%s/media/%s.flac" % (self.station.server.address, TRACK_ID)
            process.stdin.write("play_ondemand_track %s\n" % json.dumps({"url": url, "targetHz": hz}))
            played = answer(1)
            if "ok" not in played:
                raise AssertionError("the console's play failed: %r" % played)
            poller.start()
            time.sleep(self.settle)
            taken = measure(process.pid, seconds, beside)
            with arrived:
                last = json.loads(answers[-1])
            if not (isinstance(last.get("ok"), dict) and last["ok"].get("playing")):
                raise AssertionError("the console's track is not playing: %r" % last)
            return taken
        finally:
            polling.set()
            with contextlib.suppress(OSError):
                process.stdin.close()
            harness.end_process(process, grace=10)
            stderr.close()
            profile.remove()


class BareSubject:
    name = BARE_NAME

    def __init__(self, xvfb, program, settle):
        self.xvfb, self.program, self.settle = xvfb, program, settle

    def measure(self, seconds, beside):
        profile = harness.Profile(self.xvfb.display)
        args = ["--poll-ms=%d" % round(POLL_S * 1000), "--compositing=%s" % (self.program.compositing or "on")]
        run = harness.DriverRun(profile, args, program=BARE, browser_name="bare-webview")
        try:
            harness.wait_until(lambda: run.driver.execute_script("return window.__bare && window.__bare.polls"),
                               "the bare window to poll")
            time.sleep(self.settle)
            polls = run.driver.execute_script("return window.__bare.polls")
            taken = measure(run.pid, seconds, beside)
            polled = run.driver.execute_script("return window.__bare.polls") - polls
            if polled < 0.8 * seconds / POLL_S:
                raise AssertionError("the bare window polled %d times in %.0f s" % (polled, seconds))
            return taken
        finally:
            run.quit()
            run.kill_program()
            profile.remove()


# The report.

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


def cost(taken, key):
    return median([t["costs"].get(key, 0.0) for t in taken])


def report(args, results, compositing):
    program, console, bare = results[PROGRAM], results[CONSOLE_NAME], results[BARE_NAME]
    print("machine: %d cores; %d runs of %.0f s each from %.0f s after the first poll, the subjects taking turns;"
          % (os.cpu_count(), args.runs, args.play_seconds, args.settle_seconds))
    print("catalogue of %d rows;" % args.rows)
    print("compositing %s in the program and the bare window; measured processes at nice %d"
          % (compositing, NICE))
    print()
    print("%-44s %9s %9s %9s" % ("CPU, % of one core (medians)", PROGRAM, CONSOLE_NAME, BARE_NAME))
    rows = [("decode thread (OnDemandDecode)", "decode", "decode", None),
            ("output thread (AudioOutput-WASAPI)", "output", "output", None),
            ("UI process, other threads", "UI rest", "UI rest", "UI"),
            ("web process", "web", None, "web"),
            ("network process", "network", None, "network"),
            ("other processes", "other", "other", "other")]

    def cell(taken, key):
        return "%8.2f%%" % cost(taken, key) if key else "%9s" % "-"

    for label, p, c, b in rows:
        print("%-44s %s %s %s" % (label, cell(program, p), cell(console, c), cell(bare, b)))
    print("%-44s %s %s %s" % ("whole", cell(program, "total"), cell(console, "total"), cell(bare, "total")))

    floor = median([c["costs"]["total"] + b["costs"]["total"] for c, b in zip(console, bare)])
    whole = cost(program, "total")
    print()
    print("%-44s %8.2f%%" % ("floor: console + bare window", floor))
    print("%-44s %8.2fx   (goal 1.15x; %+.2f points)" % ("ratio whole program / floor", ratio(whole, floor),
                                                         whole - floor))
    print("%-44s %8.2fx   (%+.2f points)" % ("  decode thread / console's", ratio(cost(program, "decode"),
                                                                             cost(console, "decode")),
                                         cost(program, "decode") - cost(console, "decode")))
    print("%-44s %8.2fx   (%+.2f points)" % ("  output thread / console's", ratio(cost(program, "output"),
                                                                             cost(console, "output")),
                                         cost(program, "output") - cost(console, "output")))
    ui_floor = cost(console, "UI rest") + cost(bare, "UI")
    print("%-44s %8.2fx   (%+.2f points)" % ("  UI process rest / console's + bare UI", ratio(cost(program, "UI rest"),
                                                                                       ui_floor),
                                         cost(program, "UI rest") - ui_floor))
    web_floor = cost(bare, "web") + cost(bare, "network")
    web = cost(program, "web") + cost(program, "network")
    print("%-44s %8.2fx   (%+.2f points)" % ("  web + network process / bare window's", ratio(web, web_floor),
                                         web - web_floor))
    print()
    print("%-44s %9s %9s %9s" % ("beside, outside the totals (medians)", PROGRAM, CONSOLE_NAME, BARE_NAME))
    for name in ("X server", "sound server"):
        print("%-44s %s" % (name, " ".join("%8.2f%%" % median([t["beside"].get(name, 0.0) for t in taken])
                                           for taken in (program, console, bare))))
    print()
    print("every run: whole program, console, bare window, ratio; 1-min load and busy cores at its start")
    for i in range(args.runs):
        p, c, b = program[i], console[i], bare[i]
        print("  run %d: %6.2f%% %6.2f%% %6.2f%%  %5.2fx   load %5.2f/%5.2f/%5.2f, busy %4.1f/%4.1f/%4.1f cores"
              % (i + 1, p["costs"]["total"], c["costs"]["total"], b["costs"]["total"],
                 ratio(p["costs"]["total"], c["costs"]["total"] + b["costs"]["total"]),
                 p["load"][0], c["load"][0], b["load"][0], p["load"][1] / 100, c["load"][1] / 100,
                 b["load"][1] / 100))
    if args.threads:
        print()
        print("threads by name, % of one core (medians; the program's and the console's own process, WebKit's")
        print("processes of the program and the bare window)")
        keys = collections.OrderedDict()
        for taken in (program, console, bare):
            for t in taken:
                for k, v in t["threads"].items():
                    if v >= 0.02:
                        keys[k] = None
        print("  %-34s %9s %9s %9s" % ("", PROGRAM, CONSOLE_NAME, BARE_NAME))
        for kind, name in sorted(keys, key=lambda k: (k[0], -median([t["threads"].get(k, 0.0) for t in program]))):
            print("  %-34s %s" % ("%s: %s" % (kind, name),
                                  " ".join("%8.2f%%" % median([t["threads"].get((kind, name), 0.0) for t in taken])
                                           for taken in (program, console, bare))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3, help="measurements per subject (taking turns)")
    parser.add_argument("--play-seconds", type=float, default=30.0, help="length of each measurement")
    parser.add_argument("--settle-seconds", type=float, default=3.0,
                        help="from the first shown time (the first poll) to the measurement")
    parser.add_argument("--rows", type=int, default=20, help="rows of the station's catalogue")
    parser.add_argument("--threads", action="store_true", help="also print the CPU of every thread by name")
    args = parser.parse_args()
    for path, what in ((harness.PROGRAM, "the program"), (CONSOLE, "the command console"), (BARE, "the bare window")):
        if not os.path.exists(path):
            print("no %s at %s: build the default preset first" % (what, path))
            return 1

    xvfb = harness.Xvfb()
    station = Station(track_seconds=TRACK_SECONDS)
    rows = [page.catalogue_row("t%05d" % i, "Künstler %d" % (i % 7), "Titel t%05d" % i, album="Album %d" % (i % 3))
            for i in range(1, args.rows)]
    station.server.command("catalogue", rows=[page.catalogue_row(TRACK_ID, "Bruno Keller", "Langer Satz")] + rows)
    beside = {"X server": xvfb.process.pid, "sound server": sound_server_pid()}
    program = ProgramSubject(xvfb, station, args.settle_seconds)
    subjects = [program, ConsoleSubject(xvfb, station, program, args.settle_seconds),
                BareSubject(xvfb, program, args.settle_seconds)]
    results = {s.name: [] for s in subjects}
    try:
        for i in range(args.runs):
            # Turns rotate, so a drift in the machine's load falls on each in turn; the
            # program comes first in the first run, which tells the bare window its
            # compositing and the console its pitch.
            for subject in subjects[i % 3:] + subjects[:i % 3]:
                results[subject.name].append(subject.measure(args.play_seconds, beside))
    finally:
        station.close()
        xvfb.stop()
    report(args, results, program.compositing)
    return 0


if __name__ == "__main__":
    sys.exit(main())
