#!/usr/bin/env python3
"""What the program costs while a catalogue track plays, cost by cost, against the least
it could cost, measured at the same time, side by side:

  - the program: the real window under an Xvfb of the benchmark's own, the catalogue
    tab with --rows rows, one track playing from the stand-in station into a null sink
    of its own, the player bar's time running (the page polls the position every
    250 ms);
  - the command console (the real dispatcher and commands without a window) playing the
    same track to the same pitch into a null sink of its own, asked for the position
    every 250 ms on its input as the page asks;
  - the bare WebKitGTK window of bench/reference/ (same size, the program's compositing
    choice) polling through its script message handler every 250 ms and repainting one
    line with the answer.

The console plus the bare window is the floor: the audio work the program must do and
the least a window polling as often costs. The three run together for --minutes, from
--settle-seconds after the last of them first showed a time (WebKit compiles the page's
script to its faster tiers for about half a minute of polls, its JIT worker thread, so
the default waits that long), measured in windows of --window-seconds, every window
over all three at once: a change in the machine's load falls on the program and its
floor alike, where measurements taken one after another gave ratios from 0.94x to 1.50x
in one sitting. For each, CPU in % of one core: per thread by name in the processes that
play (the decode thread "OnDemandDecode", the output thread "AudioOutput-WASAPI", the
rest of the process), and per process for WebKit's web and network processes. Then the
whole program against console + bare window, window by window, and each cost against
its counterpart; medians over the windows, with the spread (quartiles, least and most)
of the whole and of the ratio. The X server and the sound server are shown beside,
outside the totals. The measured processes (and the X and sound servers) run at nice -5
where the benchmark may raise them; the machine's load is printed with every window.

Figures are printed with their ratios; nothing is asserted.

  playing_cost_bench.py [--minutes M] [--window-seconds S] [--settle-seconds S] [--rows N] [--threads]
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
TRACK_MARGIN_S = 120  # the track plays on this long past the last window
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


def take(roots, beside):
    """Every measured process tree ({root: snapshot}), the outside processes' seconds,
    the machine's busy jiffies and the time, at one moment."""
    return ({root: snapshot(root) for root in roots}, {n: process_seconds(p) for n, p in beside.items() if p},
            system_busy(), time.monotonic())


def costs_of(before, after, span):
    """CPU of one process tree between two snapshots, in % of one core: {"costs": {kind
    or thread cost: %}, "threads": {(kind, name): %}}."""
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
    return {"costs": dict(costs), "threads": dict(by_thread)}


def measure_together(subjects, seconds, beside):
    """One window of `seconds` over every subject at once: {subject name: costs_of(…)},
    with "beside" ({name: %} of the outside processes) and "load" (1-min load, machine
    busy %) for the window."""
    roots = {s.name: s.pid for s in subjects}
    raise_priority([p for root in roots.values() for p in [root] + harness.descendants(root)] +
                   [p for p in beside.values() if p])
    load = os.getloadavg()[0]
    before, outside, busy0, t0 = take(roots.values(), beside)
    time.sleep(seconds)
    after, outside_after, busy1, t1 = take(roots.values(), beside)
    span = t1 - t0
    window = {name: costs_of(before[root], after[root], span) for name, root in roots.items()}
    window["beside"] = {n: 100.0 * (outside_after[n] - v) / span for n, v in outside.items()
                        if v is not None and outside_after.get(n) is not None}
    machine = 100.0 * (busy1[0] - busy0[0]) / max(1, busy1[1] - busy0[1])
    window["load"] = (load, machine * os.cpu_count())
    return window


# The three subjects.

def shows_time(run):
    return re.fullmatch(r"\d+:\d\d / \d+:\d\d", page.text(run, "[data-testid=player-time]") or "")


class ProgramSubject:
    name = PROGRAM

    def __init__(self, xvfb, station):
        self.xvfb, self.station = xvfb, station
        self.compositing = None
        self.target_hz = None
        self.profile = self.run = None

    def start(self):
        """Plays the track from the catalogue tab; returns once the bar shows its time."""
        self.profile = harness.Profile(self.xvfb.display)
        self.station.prepare(self.profile)
        self.run = run = harness.DriverRun(self.profile)
        run.wait_for_page()
        hz = harness.wait_until(lambda: page.text(run, "[data-testid=tageston-hz]"), "the tone of the day")
        self.target_hz = float(re.search(r"\d+(\.\d+)?", hz).group(0))
        page.select_tab(run, "Mediathek")
        harness.wait_until(lambda: page.text(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID),
                           "the catalogue")
        page.click(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID)
        harness.wait_until(lambda: shows_time(run), "the track's time")
        # The shell's line goes to standard output, which the driver's log holds.
        chosen = re.search(r"Accelerated compositing (on|off)", run.output() + run.stderr())
        if chosen is None:
            raise AssertionError("the program did not say whether it composites")
        self.compositing = chosen.group(1)

    @property
    def pid(self):
        return self.run.pid

    def check(self):
        if not shows_time(self.run):
            raise AssertionError("the program's track stopped during the measurement")

    def stop(self):
        if self.run is not None:
            self.run.quit()
            self.run.kill_program()
        if self.profile is not None:
            self.profile.remove()


class ConsoleSubject:
    name = CONSOLE_NAME

    def __init__(self, xvfb, station, program):
        self.xvfb, self.station, self.program = xvfb, station, program
        self.profile = self.process = self.stderr = None
        self.sink = None
        self.answers = []
        self.arrived = threading.Condition()
        self.polling = threading.Event()

    def answer(self, index):
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.answers) > index, timeout=harness.STEP_TIMEOUT):
                raise AssertionError("the console gave no answer")
            return json.loads(self.answers[index])

    def start(self):
        """Plays the track to the page's pitch into a sink of its own and asks for the
        position as the page does."""
        self.profile = harness.Profile(self.xvfb.display)
        self.station.prepare(self.profile)
        # Its own sink: the program plays into the station's meanwhile.
        self.sink = harness.SoundSink()
        self.profile.extra_env.update(self.sink.env())
        self.stderr = open(os.path.join(self.profile.root, "console.stderr"), "w")
        self.process = process = subprocess.Popen(
            [CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
            env=self.profile.env(display=False), text=True, bufsize=1)

        def read():
            for line in process.stdout:
                with self.arrived:
                    self.answers.append(line)
                    self.arrived.notify_all()

        def poll():
            while not self.polling.wait(POLL_S):
                with contextlib.suppress(OSError, ValueError):
                    process.stdin.write("get_ondemand_position\n")

        threading.Thread(target=read, daemon=True).start()
        # The page plays to its effective pitch, the tone of the day.
        process.stdin.write("get_tageston\n")
        hz = self.answer(0)["ok"]["hz"]
        if self.program.target_hz is not None and abs(hz - self.program.target_hz) > 0.05:
            raise AssertionError("the console's tone of the day %s is not the page's %s" % (hz, self.program.target_hz))
        url = "https://%s/media/%s.flac" % (self.station.server.address, TRACK_ID)
        process.stdin.write("play_ondemand_track %s\n" % json.dumps({"url": url, "targetHz": hz}))
        played = self.answer(1)
        if "ok" not in played:
            raise AssertionError("the console's play failed: %r" % played)
        threading.Thread(target=poll, daemon=True).start()
        self.answer(2)

    @property
    def pid(self):
        return self.process.pid

    def check(self):
        with self.arrived:
            last = json.loads(self.answers[-1])
        if not (isinstance(last.get("ok"), dict) and last["ok"].get("playing")):
            raise AssertionError("the console's track is not playing: %r" % last)

    def stop(self):
        self.polling.set()
        if self.process is not None:
            with contextlib.suppress(OSError):
                self.process.stdin.close()
            harness.end_process(self.process, grace=10)
        if self.stderr is not None:
            self.stderr.close()
        if self.sink is not None:
            self.sink.remove()
        if self.profile is not None:
            self.profile.remove()


class BareSubject:
    name = BARE_NAME

    def __init__(self, xvfb, program):
        self.xvfb, self.program = xvfb, program
        self.profile = self.run = None
        self.polls = 0
        self.checked_at = None

    def start(self):
        """Starts the bare window, polling as often as the page."""
        self.profile = harness.Profile(self.xvfb.display)
        args = ["--poll-ms=%d" % round(POLL_S * 1000), "--compositing=%s" % (self.program.compositing or "on")]
        self.run = harness.DriverRun(self.profile, args, program=BARE, browser_name="bare-webview")
        harness.wait_until(lambda: self.run.driver.execute_script("return window.__bare && window.__bare.polls"),
                           "the bare window to poll")
        self.mark()

    def mark(self):
        self.polls = self.run.driver.execute_script("return window.__bare.polls")
        self.checked_at = time.monotonic()

    @property
    def pid(self):
        return self.run.pid

    def check(self):
        polled, seconds = self.polls, time.monotonic() - self.checked_at
        self.mark()
        if self.polls - polled < 0.8 * seconds / POLL_S:
            raise AssertionError("the bare window polled %d times in %.0f s" % (self.polls - polled, seconds))

    def stop(self):
        if self.run is not None:
            self.run.quit()
            self.run.kill_program()
        if self.profile is not None:
            self.profile.remove()


# The report.

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


def cost(taken, key):
    return median([t["costs"].get(key, 0.0) for t in taken])


def spread(values, unit):
    """Median, quartiles, least and most of `values`, as one text."""
    if len(values) < 2:
        return "%.2f%s (one window)" % (median(values), unit)
    low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    return "median %.2f%s, quartiles %.2f-%.2f%s, least %.2f%s, most %.2f%s" % (
        median(values), unit, low, high, unit, min(values), unit, max(values), unit)


def report(args, windows, compositing):
    program, console, bare = ([w[name] for w in windows] for name in (PROGRAM, CONSOLE_NAME, BARE_NAME))
    print("machine: %d cores; %d windows of %.0f s, the three subjects measured at once, from %.0f s after"
          % (os.cpu_count(), len(windows), args.window_seconds, args.settle_seconds))
    print("the last of them first showed a time; catalogue of %d rows;" % args.rows)
    print("compositing %s in the program and the bare window; measured processes at nice %d"
          % (compositing, NICE))
    print()
    print("%-44s %9s %9s %9s" % ("CPU, % of one core (medians of the windows)", PROGRAM, CONSOLE_NAME, BARE_NAME))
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

    floors = [c["costs"]["total"] + b["costs"]["total"] for c, b in zip(console, bare)]
    wholes = [p["costs"]["total"] for p in program]
    ratios = [ratio(w, f) for w, f in zip(wholes, floors)]
    print()
    print("whole program:                 " + spread(wholes, "%"))
    print("floor, console + bare window:  " + spread(floors, "%"))
    print("ratio whole program / floor:   " + spread(ratios, "x") + "   (goal 1.15x)")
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
    print("beside, outside the totals (medians; the three subjects at once)")
    for name in ("X server", "sound server"):
        print("  %-42s %8.2f%%" % (name, median([w["beside"].get(name, 0.0) for w in windows])))
    print()
    print("every window: whole program, console, bare window, ratio; 1-min load and busy cores")
    for i, w in enumerate(windows):
        print("  %3d: %6.2f%% %6.2f%% %6.2f%%  %5.2fx   load %5.2f, busy %4.1f cores"
              % (i + 1, wholes[i], console[i]["costs"]["total"], bare[i]["costs"]["total"], ratios[i],
                 w["load"][0], w["load"][1] / 100))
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
    parser.add_argument("--minutes", type=float, default=5.0, help="how long the three are measured together")
    parser.add_argument("--window-seconds", type=float, default=30.0, help="length of each measured window")
    parser.add_argument("--settle-seconds", type=float, default=30.0,
                        help="from the last subject's first shown time (its first poll) to the first window")
    parser.add_argument("--rows", type=int, default=20, help="rows of the station's catalogue")
    parser.add_argument("--threads", action="store_true", help="also print the CPU of every thread by name")
    args = parser.parse_args()
    for path, what in ((harness.PROGRAM, "the program"), (CONSOLE, "the command console"), (BARE, "the bare window")):
        if not os.path.exists(path):
            print("no %s at %s: build the default preset first" % (what, path))
            return 1

    xvfb = harness.Xvfb()
    station = Station(track_seconds=args.settle_seconds + args.minutes * 60 + TRACK_MARGIN_S)
    rows = [page.catalogue_row("t%05d" % i, "Künstler %d" % (i % 7), "Titel t%05d" % i, album="Album %d" % (i % 3))
            for i in range(1, args.rows)]
    station.server.command("catalogue", rows=[page.catalogue_row(TRACK_ID, "Bruno Keller", "Langer Satz")] + rows)
    beside = {"X server": xvfb.process.pid, "sound server": sound_server_pid()}
    # The program first: it tells the console its pitch and the bare window its compositing.
    program = ProgramSubject(xvfb, station)
    subjects = [program, ConsoleSubject(xvfb, station, program), BareSubject(xvfb, program)]
    windows = []
    try:
        for subject in subjects:
            subject.start()
        time.sleep(args.settle_seconds)
        for subject in subjects:
            subject.check()
        for _ in range(max(1, round(args.minutes * 60 / args.window_seconds))):
            windows.append(measure_together(subjects, args.window_seconds, beside))
            for subject in subjects:
                subject.check()
    finally:
        for subject in reversed(subjects):
            subject.stop()
        station.close()
        xvfb.stop()
    report(args, windows, program.compositing)
    return 0


if __name__ == "__main__":
    sys.exit(main())
