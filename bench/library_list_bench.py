#!/usr/bin/env python3
"""The library views with a listener's whole folder and a station's whole catalogue
listed, in the real window under an Xvfb of its own, against the command layer in the
same run:

  - own music: a generated folder of --files short WAV files (a few pitches made with
    sox, linked under many names). The reference is the command layer itself: every
    file analysed one at a time through the command console (the real dispatcher and
    commands without a window), and again through the bridge from the page with no
    list shown. Then the folder is listed and "Alle analysieren" runs over it (to its end, or for
    --analyze-seconds): its rate and the ratio to the reference; meanwhile, once a
    second, a bridge round trip from the page (a command answered at once) and how late
    a 1-s page timer fires, each against the same probes with the list shown and
    nothing running; the web process's memory with no folder, with the list shown and
    at its highest during the run.
  - The program again, the analyses now cached: the web process's memory with the list
    of analysed rows shown; one "+" as page time (the click, the
    render and the layout it causes), with the whole list shown and, as the reference,
    with the search narrowed to the one row; the web process's CPU while a file plays,
    the same two ways.
  - The catalogue of --catalogue rows: how long it takes to be listed, one "+", and
    the CPU of the whole program (all its processes) and of the web process while a
    catalogue track plays.

Figures are printed with their ratios; nothing is asserted.

  library_list_bench.py [--files N] [--catalogue N] [--analyze-seconds S] [--play-seconds S]
Environment: LUMIREL_PROGRAM, LUMIREL_COMMAND_CONSOLE (defaults under build/default).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from page_bench import cpu_percent
from page_runs import TRACK_ID, Station, harness

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "e2e"))
import page  # noqa: E402

CONSOLE = os.environ.get("LUMIREL_COMMAND_CONSOLE", os.path.join(os.path.dirname(harness.PROGRAM), "command_console"))

# Pitches off the equal-tempered grid of 440 Hz, so each reads as itself.
PITCHES = [432.0, 435.0, 438.0, 444.0, 429.5, 441.5, 436.5, 433.5]
FILE_SECONDS = 2
# Plays on well past a measurement.
TRACK_SECONDS = 180
# A long run's work in the page takes longer than a window test's step.
LONG_SCRIPT_S = 4 * 3600

# Once a second: a command answered at once, timed from the page, and how late the
# 1-s timer that sends it fired. A chain of timeouts, so each lateness is its own.
PROBE = """
const key = window.__lumirelBridgeKey;
const handler = window.webkit.messageHandlers.lumirel;
const probe = {late: [], bridge: [], running: true};
window.__probe = probe;
const tick = () => {
  const due = performance.now() + 1000;
  setTimeout(() => {
    if (!probe.running) return;
    probe.late.push(performance.now() - due);
    const sent = performance.now();
    handler.postMessage({cmd: 'get_schumann_hz', args: '{}', key}).then(
      () => probe.bridge.push(performance.now() - sent), () => {});
    tick();
  }, 1000);
};
tick();
"""

END_PROBE = """
const probe = window.__probe;
probe.running = false;
return {late: probe.late, bridge: probe.bridge};
"""

# Every path analysed one after another through the bridge, as the page calls it.
REFERENCE = """
const [paths] = arguments;
const done = (result) => { window.__benchResult = result; };
const key = window.__lumirelBridgeKey;
const handler = window.webkit.messageHandlers.lumirel;
(async () => {
  let failed = 0;
  const start = performance.now();
  for (const path of paths) {
    try {
      await handler.postMessage({cmd: 'analyze_local_track', args: JSON.stringify({path}), key});
    } catch (e) {
      failed += 1;
    }
  }
  done({seconds: (performance.now() - start) / 1000, failed});
})();
"""

# Clicks the "+" of the rows named, one at a time, each timed from the click to the
# layout after the renders it caused (the page renders in microtasks); with `narrow`,
# the search first shows that row alone.
PLUS = """
const [rowSelector, keyAttribute, keys, narrow] = arguments;
const done = (result) => { window.__benchResult = result; };
const search = document.querySelector('[data-testid=search]');
const setSearch = (text) => {
  search.value = text;
  search.dispatchEvent(new Event('input', {bubbles: true}));
};
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const times = [];
  for (const [key, title] of keys) {
    if (narrow) {
      setSearch(title);
      await settle(100);
    }
    const row = [...document.querySelectorAll(rowSelector)].find((r) => r.getAttribute(keyAttribute) === key);
    const plus = row && row.querySelector('[data-testid=add-to-queue]');
    if (!plus) continue;
    const start = performance.now();
    plus.click();
    for (let i = 0; i < 50; i++) await null;
    document.body.getBoundingClientRect();
    times.push(performance.now() - start);
    await settle(100);
  }
  if (narrow) setSearch('');
  await settle(100);
  done({times});
})();
"""


def make_folder(root, count):
    """`count` WAV files of FILE_SECONDS: one per pitch made with sox, the rest hard
    links to them under names of their own."""
    folder = os.path.join(root, "Sammlung")
    os.makedirs(folder)
    originals = []
    for i, hz in enumerate(PITCHES):
        path = os.path.join(root, "sine-%d.wav" % i)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(FILE_SECONDS),
                        "sine", str(hz)], check=True, timeout=harness.STEP_TIMEOUT)
        originals.append(path)
    names = []
    for i in range(count):
        name = "Stück %05d" % i
        os.link(originals[i % len(originals)], os.path.join(folder, name + ".wav"))
        names.append(name)
    return folder, names


def console_rate(paths, profile):
    """Files analysed per second by the command console, one command answered before
    the next is read."""
    if not os.path.exists(CONSOLE):
        print("no command console at %s: build it, or name it in LUMIREL_COMMAND_CONSOLE" % CONSOLE)
        return float("nan")
    lines = "".join("analyze_local_track %s\n" % json.dumps({"path": p}) for p in paths)
    started = time.monotonic()
    done = subprocess.run([CONSOLE, "--sequential", "--virtual-device"], input=lines, capture_output=True, text=True,
                          env=profile.env(display=False), timeout=LONG_SCRIPT_S, check=True)
    elapsed = time.monotonic() - started
    answered = sum(1 for line in done.stdout.splitlines() if line.startswith('{"ok"'))
    return answered / elapsed


def web_process(run):
    return next((p for p in harness.descendants(run.pid) if harness.process_name(p).startswith("WebKitWebProces")),
                None)


def rss_mib(pid):
    for line in harness._read("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return float("nan")


class RssSampler:
    """The highest RSS of a process, sampled every half second until stopped."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.5):
            value = rss_mib(self.pid)
            if value == value:
                self.peak = max(self.peak, value)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def count(run, selector):
    return run.driver.execute_script("return document.querySelectorAll(arguments[0]).length", selector)


def probe(run, seconds):
    run.driver.execute_script(PROBE)
    time.sleep(seconds)
    return run.driver.execute_script(END_PROBE)


def long_script(run, script, *args):
    """Starts work in the page that ends in window.__benchResult and waits for it:
    each WebDriver call itself stays short."""
    run.driver.execute_script("window.__benchResult = undefined;" + script, *args)
    return harness.wait_until(lambda: run.driver.execute_script("return window.__benchResult"), "the page's work",
                              timeout=LONG_SCRIPT_S, interval=0.5)


def start(profile):
    run = harness.DriverRun(profile)
    run.wait_for_page()
    harness.wait_until(lambda: page.text(run, "[data-testid=tageston-hz]"), "the tone of the day")
    return run


def end(run):
    run.quit()
    run.exit_status()


def choose(run, folder, expected):
    page.click(run, "[data-testid=folder-button]")
    started = time.monotonic()
    run.answer_folder_choice(folder)
    harness.wait_until(lambda: count(run, "[data-testid=file-row]") == expected, "the folder to be listed",
                       timeout=600)
    return time.monotonic() - started


def play_and_measure(run, row_selector, seconds):
    """CPU of the program (total, by kind) while the row's track plays."""
    page.click(run, row_selector)
    harness.wait_until(lambda: ":" in (page.text(run, "[data-testid=player-time]") or ""), "the track's time")
    time.sleep(3)
    taken = cpu_percent(run, seconds)
    page.click(run, "[data-testid=player-stop]")
    harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") is None, "the stop")
    return taken


def set_search(run, text):
    run.driver.execute_script("""const s = document.querySelector('[data-testid=search]');
                                 s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));""", text)


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


def own_music(xvfb, station, args, figures):
    root = tempfile.mkdtemp(prefix="lumirel-bench-")
    profile = harness.Profile(xvfb.display)
    station.prepare(profile)
    try:
        made = time.monotonic()
        folder, names = make_folder(root, args.files)
        figures["made"] = time.monotonic() - made
        paths = [os.path.join(folder, name + ".wav") for name in names]
        figures["console_rate"] = console_rate(paths, profile)

        run = start(profile)
        try:
            page.select_tab(run, "Eigene Musik")
            web = web_process(run)
            time.sleep(2)
            figures["rss_empty"] = rss_mib(web)
            reference = long_script(run, REFERENCE, paths)
            figures["bridge_rate"] = (len(paths) - reference["failed"]) / reference["seconds"]
            figures["listed_s"] = choose(run, folder, len(paths))
            time.sleep(2)
            figures["rss_listed"] = rss_mib(web)
            figures["idle_probe"] = probe(run, args.probe_seconds)

            sampler = RssSampler(web)
            run.driver.execute_script(PROBE)
            page.click(run, "[data-testid=analyze-all]")
            started = time.monotonic()
            limit = args.analyze_seconds or 24 * 3600
            closing = "%d analysiert" % len(paths)

            def finished():
                return page.text(run, "[data-testid=status]") == closing or time.monotonic() - started > limit

            harness.wait_until(finished, "the run over the folder", timeout=limit + 60, interval=1.0)
            elapsed = time.monotonic() - started
            figures["busy_probe"] = run.driver.execute_script(END_PROBE)
            figures["analysed"] = count(run, "[data-testid=file-row] [data-testid=row-analysis]")
            figures["analyze_s"] = elapsed
            figures["window_rate"] = figures["analysed"] / elapsed
            figures["rss_peak"] = sampler.stop()
            figures["rss_after"] = rss_mib(web)
        finally:
            end(run)

        # Again, the analyses cached: every analysed row has its "+".
        run = start(profile)
        try:
            page.select_tab(run, "Eigene Musik")
            choose(run, folder, len(paths))
            time.sleep(2)
            figures["rss_listed_analysed"] = rss_mib(web_process(run))
            analysed = run.driver.execute_script(
                "return [...document.querySelectorAll('[data-testid=file-row]')]"
                ".filter((r) => r.querySelector('[data-testid=add-to-queue]')).map((r) => r.dataset.path);")
            step = max(1, len(analysed) // 20)
            keys = [(p, os.path.splitext(os.path.basename(p))[0]) for p in analysed[::step][:20]]
            figures["plus_listed"] = long_script(run, PLUS, "[data-testid=file-row]", "data-path",
                                                 keys[:10], False)["times"]
            figures["plus_one"] = long_script(run, PLUS, "[data-testid=file-row]", "data-path",
                                              keys[10:], True)["times"]
            playing = '[data-testid=file-row][data-path="%s"]' % keys[0][0]
            figures["play_listed"] = play_and_measure(run, playing, args.play_seconds)
            set_search(run, keys[0][1])
            harness.wait_until(lambda: count(run, "[data-testid=file-row]") == 1, "the search to narrow the list")
            figures["play_one"] = play_and_measure(run, playing, args.play_seconds)
            set_search(run, "")
        finally:
            end(run)
    finally:
        profile.remove()
        shutil.rmtree(root, ignore_errors=True)


def catalogue(xvfb, station, args, figures):
    profile = harness.Profile(xvfb.display)
    station.prepare(profile)
    try:
        run = start(profile)
        try:
            web = web_process(run)
            page.select_tab(run, "Mediathek")
            started = time.monotonic()
            harness.wait_until(lambda: count(run, "[data-testid=library-row]") == args.catalogue,
                               "the catalogue to be listed", timeout=600)
            figures["cat_listed_s"] = time.monotonic() - started
            time.sleep(2)
            figures["cat_rss"] = rss_mib(web)
            ids = ["t%05d" % i for i in range(1, args.catalogue, max(1, args.catalogue // 20))][:20]
            keys = [(i, "Titel " + i) for i in ids]
            figures["cat_plus_listed"] = long_script(run, PLUS, "[data-testid=library-row]", "data-track-id",
                                                     keys[:10], False)["times"]
            figures["cat_plus_one"] = long_script(run, PLUS, "[data-testid=library-row]", "data-track-id",
                                                  keys[10:], True)["times"]
            figures["cat_play"] = play_and_measure(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID,
                                                   args.play_seconds)
        finally:
            end(run)
    finally:
        profile.remove()


def report(args, f):
    print("machine: %d cores; %d files of %d s (%.1f s to make), a catalogue of %d rows"
          % (os.cpu_count(), args.files, FILE_SECONDS, f["made"], args.catalogue))
    print()
    print("Own music, %d files" % args.files)
    print("  %-58s %9.1f files/s" % ("command console, one at a time (reference)", f["console_rate"]))
    print("  %-58s %9.1f files/s   %.2fx reference"
          % ("through the bridge from the page, one at a time, no list", f["bridge_rate"],
             ratio(f["bridge_rate"], f["console_rate"])))
    print("  %-58s %9.1f files/s   %.2fx reference  (%d in %.1f s)"
          % ("\"Alle analysieren\" in the window", f["window_rate"], ratio(f["window_rate"], f["console_rate"]),
             f["analysed"], f["analyze_s"]))
    print("  %-58s %9.1f s" % ("the folder listed after its choice", f["listed_s"]))
    idle, busy = f["idle_probe"], f["busy_probe"]
    for name, key, unit in (("bridge round trip from the page", "bridge", "ms"),
                            ("1-s page timer, late by", "late", "ms")):
        print("  %-58s %9.1f %s   %.2fx idle (%.1f ms; max %.1f ms during the run, %d probes)"
              % (name + ", median during the run", median(busy[key]), unit,
                 ratio(median(busy[key]), median(idle[key])), median(idle[key]),
                 max(busy[key]) if busy[key] else float("nan"), len(busy[key])))
    print("  %-58s %9.2f ms   %.2fx one row listed (%.2f ms)"
          % ("one \"+\", page time, median, the whole list shown", median(f["plus_listed"]),
             ratio(median(f["plus_listed"]), median(f["plus_one"])), median(f["plus_one"])))
    listed, one = f["play_listed"], f["play_one"]
    print("  %-58s %9.2f %%    %.2fx one row listed (%.2f %%); whole program %.2f %%"
          % ("web process CPU while a file plays, the whole list shown", listed[1].get("web", 0.0),
             ratio(listed[1].get("web", 0.0), one[1].get("web", 0.0)), one[1].get("web", 0.0), listed[0]))
    print("  %-58s %9.0f MiB" % ("web process RSS, no folder chosen", f["rss_empty"]))
    print("  %-58s %9.0f MiB   %.2fx no folder" % ("web process RSS, the list shown", f["rss_listed"],
                                                  ratio(f["rss_listed"], f["rss_empty"])))
    print("  %-58s %9.0f MiB   %.2fx the list shown (%.0f MiB after it)"
          % ("web process RSS, highest during the run", f["rss_peak"], ratio(f["rss_peak"], f["rss_listed"]),
             f["rss_after"]))
    print("  %-58s %9.0f MiB   %.2fx the list shown unanalysed"
          % ("web process RSS, listed again after a restart, all analysed", f["rss_listed_analysed"],
             ratio(f["rss_listed_analysed"], f["rss_listed"])))
    print()
    print("Catalogue, %d rows" % args.catalogue)
    print("  %-58s %9.1f s" % ("listed after the tab was chosen (load included)", f["cat_listed_s"]))
    print("  %-58s %9.2f ms   %.2fx one row listed (%.2f ms)"
          % ("one \"+\", page time, median, the whole list shown", median(f["cat_plus_listed"]),
             ratio(median(f["cat_plus_listed"]), median(f["cat_plus_one"])), median(f["cat_plus_one"])))
    total, kinds = f["cat_play"]
    print("  %-58s %9.2f %%    (UI %.2f %%, web %.2f %%, network %.2f %%)"
          % ("whole program CPU while a catalogue track plays", total, kinds.get("UI", 0.0), kinds.get("web", 0.0),
             kinds.get("network", 0.0)))
    print("  %-58s %9.0f MiB" % ("web process RSS, the catalogue shown", f["cat_rss"]))
    print("(CPU in %% of one core over %.0f s from 3 s after playback started; page times from the click to the"
          % args.play_seconds)
    print(" layout after its renders; RSS of WebKit's web process)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5000, help="files in the generated folder")
    parser.add_argument("--catalogue", type=int, default=12000, help="rows of the station's catalogue")
    parser.add_argument("--analyze-seconds", type=float, default=0,
                        help="measure \"Alle analysieren\" for this long only (0: to its end)")
    parser.add_argument("--probe-seconds", type=float, default=10.0, help="length of the idle probe")
    parser.add_argument("--play-seconds", type=float, default=15.0, help="length of each playing measurement")
    args = parser.parse_args()

    xvfb = harness.Xvfb()
    station = Station(track_seconds=TRACK_SECONDS)
    rows = [page.catalogue_row("t%05d" % i, "Künstler %d" % (i % 400), "Titel t%05d" % i, album="Album %d" % (i % 900))
            for i in range(1, args.catalogue)]
    station.server.command("catalogue", rows=[page.catalogue_row(TRACK_ID, "Bruno Keller", "Langer Satz")] + rows)
    figures = {}
    try:
        own_music(xvfb, station, args, figures)
        catalogue(xvfb, station, args, figures)
    finally:
        station.close()
        xvfb.stop()
    report(args, figures)


if __name__ == "__main__":
    main()
