#!/usr/bin/env python3
"""The library views with a listener's whole folder and a station's whole catalogue
listed, in the real window under an Xvfb of its own, against the command layer in the
same run. The lists make only the rows near sight; the figures that grew with every row
listed (the web process's memory, a keystroke, an analysis result) should not grow with
the folder any more.

  - own music, for each folder size of --files (a collector's 100,000 beside 25,000): a
    generated folder of 5,000 short WAV files (a few pitches made with sox, linked under
    many names), and for a larger size a folder of hard links with new names to those;
    the names mix Latin-1, Cyrillic, Greek, Japanese and emoji. The reference is the
    command layer itself: the first --reference-files files analysed one at a time
    through the command console (the real dispatcher and commands without a window), and
    again through the bridge from the page with no list shown. Then the folder is listed
    (how long until its rows are on screen after the folder dialog answered, against the
    scan command alone through the bridge, its answer parsed, with no list), the search
    is typed and cleared --search-rounds times ("T" … "Track 1", then empty; each
    keystroke timed from its input to the frame after its renders) and "Alle
    analysieren" runs over it (to its end, or for --analyze-seconds): its rate and the
    ratio to the reference; meanwhile, once a second, a bridge round trip from the page
    (a command answered at once) and how late a 1-s page timer fires, each against the
    same probes with the list shown and nothing running; the web process's memory with
    no folder, with the list shown, after the searches and at its highest during the run;
    whether the view said that the storage gives up older analyses.
  - The program again, the analyses cached: the web process's memory with the list
    shown; one "+" as page time (the click, the render and the layout it causes) on rows
    spread over the analysed part of the list (each scrolled to, by its place, see
    REVEAL), with the whole list shown and, as the reference, with the search narrowed
    to the one row, and as the queue grows to --queue-growth files from the top down; the
    web process's CPU while a file plays, the same two ways.
  - With --kill-check, for the largest folder: the program killed (every process at
    once) --kill-after seconds into "Alle analysieren", started again: how many of the
    results shown before the kill the stored analyses lost.
  - The catalogue of --catalogue rows: how long it takes to be listed, one "+", the
    search, and the CPU of the whole program (all its processes) and of the web process
    while a catalogue track plays.

Figures are printed with their references, and at the end each goal with its figure
and the 1-minute load average when its measurement began; nothing is asserted.

  library_list_bench.py [--files N,N] [--catalogue N] [--analyze-seconds S] [--search-rounds N]
                        [--reference-files N] [--queue-growth N] [--kill-check] [--play-seconds S]
Environment: LUMIREL_PROGRAM, LUMIREL_COMMAND_CONSOLE (defaults under build/default).
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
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

# Brings the row at a place of the list into its middle: the list makes only the rows
# near sight (each carries its place, aria-posinset, and the list's length), so the
# area is scrolled by the places of the rows made until that one is among them. The
# row itself is then scrolled to the area's middle: WebDriver clicks a row's centre
# and refuses one that lies under the area's clipped lower edge.
REVEAL = """
const reveal = async (index) => {
  const area = document.querySelector('[data-testid=library-list]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  for (let tries = 0; tries < 60; tries++) {
    const slots = [...area.querySelectorAll('[role=list] > [aria-posinset]')];
    if (slots.length === 0) return null;
    const target = slots.find((slot) => Number(slot.getAttribute('aria-posinset')) === index + 1);
    if (target) {
      target.scrollIntoView({block: 'center'});
      await frame();
      return target.firstElementChild;
    }
    const count = Number(slots[0].getAttribute('aria-setsize'));
    const perRow = area.scrollHeight / count;
    let near = slots[0];
    for (const slot of slots) {
      if (Math.abs(slot.offsetTop - area.scrollTop) < Math.abs(near.offsetTop - area.scrollTop)) near = slot;
    }
    const place = Number(near.getAttribute('aria-posinset')) - 1;
    area.scrollTop = near.offsetTop + (index - place) * perRow - area.clientHeight / 2;
    await frame();
  }
  return null;
};
"""

# Clicks the "+" of the rows at the places named, one at a time, each timed from the
# click to the layout after the renders it caused (the page renders in microtasks);
# with `narrow`, the search first shows that row alone. A row without a "+" or already
# queued is passed over. Answers the times and the keys of the rows queued.
PLUS = REVEAL + """
const [rowSelector, keyAttribute, places, narrow] = arguments;
const done = (result) => { window.__benchResult = result; };
const search = document.querySelector('[data-testid=search]');
const setSearch = (text) => {
  search.value = text;
  search.dispatchEvent(new Event('input', {bubbles: true}));
};
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const times = [], keys = [];
  for (const place of places) {
    let row = await reveal(place);
    let plus = row && row.querySelector('[data-testid=add-to-queue]');
    if (!plus || plus.getAttribute('aria-pressed') === 'true') continue;
    const key = row.getAttribute(keyAttribute);
    if (narrow) {
      setSearch(row.querySelector('[data-testid=row-title]').textContent);
      await settle(100);
      row = [...document.querySelectorAll(rowSelector)].find((r) => r.getAttribute(keyAttribute) === key);
      plus = row && row.querySelector('[data-testid=add-to-queue]');
      if (!plus) continue;
    }
    const start = performance.now();
    plus.click();
    for (let i = 0; i < 50; i++) await null;
    document.body.getBoundingClientRect();
    times.push(performance.now() - start);
    keys.push(key);
    await settle(100);
    if (narrow) {
      setSearch('');
      await settle(100);
    }
  }
  done({times, keys});
})();
"""

# Queues `count` rows one after another from a place of the list down, as a listener
# does who goes through it with "+", each timed as above: the rows in sight whose "+" is
# not lit, then the area a page further down.
GROWTH = REVEAL + """
const [rowSelector, count, from] = arguments;
const done = (result) => { window.__benchResult = result; };
const area = document.querySelector('[data-testid=library-list]');
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const times = [];
  await reveal(from);
  await settle(100);
  while (times.length < count) {
    const box = area.getBoundingClientRect();
    const plus = [...document.querySelectorAll(rowSelector + ' [data-testid=add-to-queue][aria-pressed=false]')]
      .find((p) => { const r = p.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; });
    if (plus) {
      const start = performance.now();
      plus.click();
      for (let i = 0; i < 50; i++) await null;
      document.body.getBoundingClientRect();
      times.push(performance.now() - start);
      await settle(20);
      continue;
    }
    const before = area.scrollTop;
    area.scrollTop += area.clientHeight * 0.8;
    await settle(100);
    if (area.scrollTop === before) break;
  }
  done({times});
})();
"""

# The row at a place of the list brought into the area's middle (see REVEAL); its key.
REVEAL_ROW = REVEAL + """
const [place, keyAttribute] = arguments;
const done = (result) => { window.__benchResult = result; };
reveal(place).then((row) => done({key: row ? row.getAttribute(keyAttribute) : null}));
"""


# A collector's names: one in five of each script, and now and then one without a "t",
# so the search's first letter leaves most rows but not all.
NAME_FORMS = ["Track %d – Größe à la carte", "Track %d – Чайковский", "Track %d – Ελληνικός χορός",
              "Track %d – 交響曲", "Track %d 🎻 Ständchen"]
NO_T_EVERY = 26


def name_of(i):
    return "Pièce %d – Ölmühle" % i if i % NO_T_EVERY == NO_T_EVERY - 1 else NAME_FORMS[i % len(NAME_FORMS)] % i


# What is typed into the search in one round, keystroke by keystroke, before it is cleared.
TYPED = ["T", "Tr", "Tra", "Trac", "Track", "Track ", "Track 1"]


# Types each text into the search in turn, timing each from its input to the frame after
# the renders it caused (the page renders in microtasks; a task queued from the next
# animation frame runs once that frame is laid out and painted), with the number of files
# the counter then names.
SEARCH = """
const [texts] = arguments;
const done = (result) => { window.__benchResult = result; };
const search = document.querySelector('[data-testid=search]');
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const times = [], shown = [];
  for (const text of texts) {
    await settle(50);
    const start = performance.now();
    search.value = text;
    search.dispatchEvent(new Event('input', {bubbles: true}));
    await frame();
    times.push(performance.now() - start);
    shown.push(parseInt(document.querySelector('[data-testid=counter]').textContent, 10));
  }
  done({times, shown});
})();
"""

# The folder scanned through the bridge as the page calls it, its answer parsed, with no
# list shown: the reference for the rows on screen.
SCAN = """
const [folder] = arguments;
const done = (result) => { window.__benchResult = result; };
const key = window.__lumirelBridgeKey;
const handler = window.webkit.messageHandlers.lumirel;
(async () => {
  const start = performance.now();
  const answer = await handler.postMessage({cmd: 'scan_local_directory', args: JSON.stringify({path: folder}), key});
  const files = JSON.parse(answer).length;
  done({seconds: (performance.now() - start) / 1000, files});
})();
"""

STORED_COUNT = """
try { return Object.keys(JSON.parse(localStorage.getItem('orvanta-lumirel-analysis-cache') || '{}')).length; }
catch (e) { return -1; }
"""


def make_originals(root):
    """One WAV file of FILE_SECONDS per pitch, made with sox."""
    originals = []
    for i, hz in enumerate(PITCHES):
        path = os.path.join(root, "sine-%d.wav" % i)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(FILE_SECONDS),
                        "sine", str(hz)], check=True, timeout=harness.STEP_TIMEOUT)
        originals.append(path)
    return originals


def make_folder(root, count, sources):
    """A folder of `count` WAV files named by `name_of`, hard links to `sources` in turn;
    its paths in the order the program lists them (by name)."""
    folder = os.path.join(root, "Sammlung %d" % count)
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, name_of(i) + ".wav")
        os.link(sources[i % len(sources)], path)
        paths.append(path)
    return folder, sorted(paths, key=os.path.basename)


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


def counter_number(run):
    """The number the counter line starts with (files or tracks listed), or None."""
    text = page.text(run, "[data-testid=counter]") or ""
    first = text.split(" ", 1)[0]
    return int(first) if first.isdigit() else None


def choose(run, folder, expected):
    """Chooses the folder; the seconds from the dialog's answer until its rows are on
    screen (the counter names them all, the first rows are made and a frame painted)."""
    page.click(run, "[data-testid=folder-button]")
    run.answer_folder_choice(folder)
    started = time.monotonic()
    harness.wait_until(lambda: counter_number(run) == expected and count(run, "[data-testid=file-row]") > 0,
                       "the folder to be listed", timeout=600)
    run.driver.execute_async_script("const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 0));")
    return time.monotonic() - started


def reveal(run, place, key_attribute):
    """Brings the row at `place` of the list into the middle of its area; its key."""
    return long_script(run, REVEAL_ROW, place, key_attribute)["key"]


def play_and_measure(run, row_selector, seconds):
    """CPU of the program (total, by kind) while the row's track plays. The row is made
    and in the middle of the list's area (see REVEAL) before it is clicked."""
    run.driver.execute_script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", row_selector)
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


def search_rounds(run, rounds):
    """Keystroke times by text typed (and "" for clearing) over `rounds` rounds, with
    the number of files each leaves."""
    times, shown = {}, {}
    for _ in range(rounds):
        result = long_script(run, SEARCH, TYPED + [""])
        for text, took, files in zip(TYPED + [""], result["times"], result["shown"]):
            times.setdefault(text, []).append(took)
            shown[text] = files
    return times, shown


def analysed_so_far(run):
    """Files "Alle analysieren" has gone through: its closing count, or the place of the
    file it analyses now less one (every file of a fresh folder needs an analysis)."""
    status = page.text(run, "[data-testid=status]") or ""
    words = status.split()
    if len(words) == 2 and words[1] == "analysiert" and words[0].isdigit():
        return int(words[0])
    if status.startswith("Analysiere ") and "/" in status:
        return int(status[len("Analysiere "):].split("/")[0]) - 1
    return 0


def alle_analysieren(run, web, paths, args, f):
    sampler = RssSampler(web)
    run.driver.execute_script(PROBE)
    f["load_run"] = load()
    page.click(run, "[data-testid=analyze-all]")
    started = time.monotonic()
    limit = args.analyze_seconds or 24 * 3600
    closing = "%d analysiert" % len(paths)

    def finished():
        return page.text(run, "[data-testid=status]") == closing or time.monotonic() - started > limit

    harness.wait_until(finished, "the run over the folder", timeout=limit + 600, interval=1.0)
    elapsed = time.monotonic() - started
    f["analysed"] = analysed_so_far(run)
    f["busy_probe"] = run.driver.execute_script(END_PROBE)
    f["analyze_s"] = elapsed
    f["window_rate"] = f["analysed"] / elapsed
    f["rss_peak"] = sampler.stop()
    f["rss_after"] = rss_mib(web)
    f["not_kept_said"] = page.text(run, "[data-testid=analyses-not-kept]")
    f["load_run_end"] = load()


def spread(count, among, offset=0.0):
    """`count` places spread evenly over the first `among` places of a list."""
    return sorted({min(among - 1, int((i + offset) * among / count)) for i in range(count)}) if among > 0 else []


def own_music(xvfb, station, args, count_files, sources, root, f):
    profile = harness.Profile(xvfb.display)
    station.prepare(profile)
    try:
        made = time.monotonic()
        folder, paths = make_folder(root, count_files, sources)
        f["made"] = time.monotonic() - made
        reference = paths[:args.reference_files]
        f["reference_files"] = len(reference)
        f["load_console"] = load()
        f["console_rate"] = console_rate(reference, profile)

        run = start(profile)
        try:
            page.select_tab(run, "Eigene Musik")
            web = web_process(run)
            time.sleep(2)
            f["rss_empty"] = rss_mib(web)
            bridge = long_script(run, REFERENCE, reference)
            f["bridge_rate"] = (len(reference) - bridge["failed"]) / bridge["seconds"]
            f["load_listed"] = load()
            f["scan_s"] = long_script(run, SCAN, folder)["seconds"]
            f["listed_s"] = choose(run, folder, len(paths))
            time.sleep(2)
            f["rss_listed"] = rss_mib(web)
            f["load_search"] = load()
            f["search"], f["search_shown"] = search_rounds(run, args.search_rounds)
            time.sleep(2)
            f["rss_searched"] = rss_mib(web)
            f["idle_probe"] = probe(run, args.probe_seconds)
            alle_analysieren(run, web, paths, args, f)
        finally:
            end(run)

        # Again, the analyses cached: the rows the run analysed, as far as the storage kept
        # them, have their "+".
        run = start(profile)
        try:
            page.select_tab(run, "Eigene Musik")
            choose(run, folder, len(paths))
            time.sleep(2)
            f["rss_listed_analysed"] = rss_mib(web_process(run))
            f["load_plus"] = load()
            # The run went through the list from its top; the storage kept its newest
            # results.
            analysed = min(f["analysed"], len(paths))
            f["kept"] = run.driver.execute_script(STORED_COUNT)
            low = max(0, analysed - f["kept"])
            places = lambda offset: [low + p for p in spread(10, analysed - low, offset)]
            listed = long_script(run, PLUS, "[data-testid=file-row]", "data-path", places(0.0), False)
            one = long_script(run, PLUS, "[data-testid=file-row]", "data-path", places(0.5), True)
            f["plus_listed"], f["plus_one"] = listed["times"], one["times"]
            f["plus_growth_start"] = len(listed["keys"]) + len(one["keys"])
            f["plus_growth"] = long_script(run, GROWTH, "[data-testid=file-row]", args.queue_growth, low)["times"]
            key = reveal(run, low, "data-path")
            playing = '[data-testid=file-row][data-path="%s"]' % key
            f["load_play"] = load()
            f["play_listed"] = play_and_measure(run, playing, args.play_seconds)
            title = page.text(run, playing + " [data-testid=row-title]")
            set_search(run, title)
            harness.wait_until(lambda: counter_number(run) == 1, "the search to narrow the list")
            f["play_one"] = play_and_measure(run, playing, args.play_seconds)
            set_search(run, "")
        finally:
            end(run)

        if args.kill_check and count_files == max(args.files):
            kill_check(profile, folder, paths, args, f)
    finally:
        profile.remove()


def kill_check(profile, folder, paths, args, f):
    """"Alle analysieren" killed after --kill-after seconds: the results shown before the
    kill against what the stored analyses hold after a restart. The results shown are
    counted from its progress text, which names the place of the file it analyses: the
    files from the first place it named to the last, as the earlier run analysed the
    folder from its start."""
    run = start(profile)
    try:
        page.select_tab(run, "Eigene Musik")
        choose(run, folder, len(paths))
        stored_before = run.driver.execute_script(STORED_COUNT)
        page.click(run, "[data-testid=analyze-all]")
        first = harness.wait_until(lambda: analysed_so_far(run), "the run's first file")
        time.sleep(args.kill_after)
        shown = analysed_so_far(run) - first
        for pid in [run.pid] + harness.descendants(run.pid):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        run.exit_status()
    finally:
        run.quit()
        run.kill_program()
    again = start(profile)
    try:
        stored_after = again.driver.execute_script(STORED_COUNT)
    finally:
        end(again)
    f["kill"] = {"stored_before": stored_before, "shown": shown, "stored_after": stored_after,
                 "lost": shown - (stored_after - stored_before), "seconds": args.kill_after}


def catalogue(xvfb, station, args, figures):
    profile = harness.Profile(xvfb.display)
    station.prepare(profile)
    try:
        run = start(profile)
        try:
            web = web_process(run)
            figures["load"] = load()
            page.select_tab(run, "Mediathek")
            started = time.monotonic()
            harness.wait_until(lambda: counter_number(run) == args.catalogue
                               and count(run, "[data-testid=library-row]") > 0,
                               "the catalogue to be listed", timeout=600)
            figures["cat_listed_s"] = time.monotonic() - started
            time.sleep(2)
            figures["cat_rss"] = rss_mib(web)
            listed = long_script(run, PLUS, "[data-testid=library-row]", "data-track-id", spread(10, args.catalogue), False)
            one = long_script(run, PLUS, "[data-testid=library-row]", "data-track-id",
                              spread(10, args.catalogue, 0.5), True)
            figures["cat_plus_listed"], figures["cat_plus_one"] = listed["times"], one["times"]
            figures["cat_search"] = {}
            for _ in range(3):
                result = long_script(run, SEARCH, ["T", "Titel t01", ""])
                for text, took in zip(["T", "Titel t01", ""], result["times"]):
                    figures["cat_search"].setdefault(text, []).append(took)
            reveal(run, 0, "data-track-id")
            figures["cat_play"] = play_and_measure(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID,
                                                   args.play_seconds)
            figures["cat_rss_end"] = rss_mib(web)
        finally:
            end(run)
    finally:
        profile.remove()


def cells(sizes, figures, show):
    return "".join("%-34s" % show(figures[n]) for n in sizes)


def row(sizes, figures, label, show):
    print("  %-60s %s" % (label, cells(sizes, figures, show)))


def ms(values):
    return "%.0f ms (max %.0f)" % (median(values), max(values)) if values else "-"


def report(args, own, cat):
    sizes = list(args.files)
    print("machine: %d cores, load %s; catalogue of %d rows" % (os.cpu_count(), load(), args.catalogue))
    print()
    print("Own music  %-60s %s" % ("", "".join("%-34s" % ("%d files" % n) for n in sizes)))
    row(sizes, own, "folder made (s)", lambda f: "%.1f s" % f["made"])
    row(sizes, own, "command console, one at a time (reference; files)",
        lambda f: "%.1f files/s (%d)" % (f["console_rate"], f["reference_files"]))
    row(sizes, own, "through the bridge, one at a time, no list",
        lambda f: "%.1f/s %.2fx ref" % (f["bridge_rate"], ratio(f["bridge_rate"], f["console_rate"])))
    row(sizes, own, "\"Alle analysieren\" in the window",
        lambda f: "%.1f/s %.2fx ref (%d in %.0f s)" % (f["window_rate"], ratio(f["window_rate"], f["console_rate"]),
                                                        f["analysed"], f["analyze_s"]))
    row(sizes, own, "rows on screen after the folder dialog answered | the scan alone",
        lambda f: "%.2f | %.2f s" % (f["listed_s"], f["scan_s"]))
    for text in TYPED[:2] + TYPED[-1:] + [""]:
        label = "search: clearing it" if text == "" else "search: typing %r" % text
        row(sizes, own, label + " (files left), median of rounds",
            lambda f, t=text: "%s (%d)" % (ms(f["search"][t]), f["search_shown"][t]))
    row(sizes, own, "search: every keystroke of every round, median (max)",
        lambda f: ms([v for t in TYPED + [""] for v in f["search"][t]]))
    for name, key in (("bridge round trip", "bridge"), ("1-s page timer, late by", "late")):
        row(sizes, own, name + " during the run, median (max) | idle",
            lambda f, k=key: "%.0f (%.0f) | %.1f ms" % (median(f["busy_probe"][k]),
                                                         max(f["busy_probe"][k]) if f["busy_probe"][k] else float("nan"),
                                                         median(f["idle_probe"][k])))
    row(sizes, own, "one \"+\", the whole list shown | one row listed",
        lambda f: "%.2f | %.2f ms" % (median(f["plus_listed"]), median(f["plus_one"])))

    def growth(f, at):
        values = f["plus_growth"]
        i = at - f["plus_growth_start"]
        window = values[max(0, i - 10):i + 10]
        return "%.2f ms" % median(window) if window else "-"
    for at in (200, 1000):
        row(sizes, own, "one \"+\" with %d queued (median of 20 around it)" % at, lambda f, a=at: growth(f, a))
    row(sizes, own, "web CPU, a file playing, whole list | one row (program)",
        lambda f: "%.2f | %.2f %% (%.2f %%)" % (f["play_listed"][1].get("web", 0.0), f["play_one"][1].get("web", 0.0),
                                                f["play_listed"][0]))
    row(sizes, own, "web RSS: no folder -> listed -> after the searches",
        lambda f: "%.0f -> %.0f -> %.0f MiB" % (f["rss_empty"], f["rss_listed"], f["rss_searched"]))
    row(sizes, own, "web RSS during the run: highest, after (listed)",
        lambda f: "%.0f, %.0f MiB (%.0f)" % (f["rss_peak"], f["rss_after"], f["rss_listed"]))
    row(sizes, own, "web RSS, listed again after a restart, analysed (analyses kept)",
        lambda f: "%.0f MiB (%d)" % (f["rss_listed_analysed"], f["kept"]))
    row(sizes, own, "the storage's bound said beside the counter",
        lambda f: f["not_kept_said"] or "(not said)")
    for n in sizes:
        if "kill" in own[n]:
            k = own[n]["kill"]
            print("  killed %.0f s into \"Alle analysieren\" (%d files): %d results shown, %d of them stored, %d lost"
                  % (k["seconds"], n, k["shown"], k["stored_after"] - k["stored_before"], k["lost"]))
    print("  (%d search rounds; the run for %s)" % (args.search_rounds,
                                                   "%.0f s" % args.analyze_seconds if args.analyze_seconds else "the whole folder"))
    print()
    if cat:
        catalogue_report(args, cat)
    goals_report(args, own, cat)


# The goals, each as (label, figure of a folder's results, its reference, whether it is
# met, the load its measurement began at).
def own_goals(f):
    keystrokes = [v for t in TYPED for v in f["search"][t]]
    bridge = median(f["busy_probe"]["bridge"])
    rate = ratio(f["window_rate"], f["console_rate"])
    return [
        ("web process listed", "%.0f MiB" % f["rss_listed"], "<= 400 MiB", f["rss_listed"] <= 400, f["load_listed"]),
        ("web process at its highest during \"Alle analysieren\"", "%.0f MiB" % f["rss_peak"],
         "<= 400 MiB, <= listed + 50 (%.0f)" % (f["rss_listed"] + 50),
         f["rss_peak"] <= 400 and f["rss_peak"] <= f["rss_listed"] + 50, f["load_run"]),
        ("rows on screen after the folder dialog answered", "%.2f s" % f["listed_s"],
         "<= 1 s (the scan alone %.2f s)" % f["scan_s"], f["listed_s"] <= 1.0, f["load_listed"]),
        ("a keystroke, slowest of every round", "%.0f ms" % max(keystrokes), "<= 100 ms", max(keystrokes) <= 100,
         f["load_search"]),
        ("clearing the search, slowest", "%.0f ms" % max(f["search"][""]), "<= 150 ms", max(f["search"][""]) <= 150,
         f["load_search"]),
        ("\"Alle analysieren\" against the console, one at a time", "%.2fx (%.1f/s)" % (rate, f["window_rate"]),
         ">= 0.5x (%.1f/s)" % (0.5 * f["console_rate"]), rate >= 0.5, "%s, console %s" % (f["load_run"], f["load_console"])),
        ("bridge round trip during the run, median", "%.1f ms" % bridge, "<= 10 ms (idle %.1f ms)"
         % median(f["idle_probe"]["bridge"]), bridge <= 10, f["load_run"]),
    ]


def goals_report(args, own, cat):
    print()
    print("Goals (figure | goal | met | 1-min load when the measurement began)")
    for n in args.files:
        print("  %d own files" % n)
        for label, figure, goal, met, at in own_goals(own[n]):
            print("    %-58s %-16s %-34s %-4s load %s" % (label, figure, goal, "yes" if met else "NO", at))
    if cat:
        keystrokes = cat["cat_search"]["T"] + cat["cat_search"]["Titel t01"]
        print("  catalogue of %d rows" % args.catalogue)
        for label, figure, goal, met in [
                ("web process listed", "%.0f MiB" % cat["cat_rss"], "<= 400 MiB", cat["cat_rss"] <= 400),
                ("a keystroke, slowest", "%.0f ms" % max(keystrokes), "<= 100 ms", max(keystrokes) <= 100),
                ("clearing the search, slowest", "%.0f ms" % max(cat["cat_search"][""]), "<= 150 ms",
                 max(cat["cat_search"][""]) <= 150)]:
            print("    %-58s %-16s %-34s %-4s load %s" % (label, figure, goal, "yes" if met else "NO", cat["load"]))


def catalogue_report(args, cat):
    print("Catalogue, %d rows" % args.catalogue)
    print("  %-58s %9.1f s" % ("listed after the tab was chosen (load included)", cat["cat_listed_s"]))
    print("  %-58s %9.2f ms   %.2fx one row listed (%.2f ms)"
          % ("one \"+\", page time, median, the whole list shown", median(cat["cat_plus_listed"]),
             ratio(median(cat["cat_plus_listed"]), median(cat["cat_plus_one"])), median(cat["cat_plus_one"])))
    for text in ("T", ""):
        print("  %-58s %9s" % ("search: " + ("clearing it" if text == "" else "typing %r" % text) + ", median (max)",
                                ms(cat["cat_search"][text])))
    total, kinds = cat["cat_play"]
    print("  %-58s %9.2f %%    (UI %.2f %%, web %.2f %%, network %.2f %%)"
          % ("whole program CPU while a catalogue track plays", total, kinds.get("UI", 0.0), kinds.get("web", 0.0),
             kinds.get("network", 0.0)))
    print("  %-58s %9.0f MiB   (%.0f MiB at the end)" % ("web process RSS, the catalogue shown", cat["cat_rss"],
                                                             cat["cat_rss_end"]))
    print("(CPU in %% of one core over %.0f s from 3 s after playback started; page times from the input or click to"
          % args.play_seconds)
    print(" the frame or layout after its renders; RSS of WebKit's web process; load: 1-min load average now)")


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=lambda text: [int(n) for n in text.split(",")], default=[100000, 25000],
                        help="folder sizes, comma-separated (each up to 5,000 are files of their own, beyond "
                             "that hard links with new names to them)")
    parser.add_argument("--catalogue", type=int, default=50000, help="rows of the station's catalogue")
    parser.add_argument("--analyze-seconds", type=float, default=300,
                        help="measure \"Alle analysieren\" for this long only (0: to its end)")
    parser.add_argument("--reference-files", type=int, default=3000,
                        help="files analysed one at a time by the console and through the bridge")
    parser.add_argument("--search-rounds", type=int, default=10, help="rounds of typing and clearing the search")
    parser.add_argument("--queue-growth", type=int, default=1000, help="files queued one after another")
    parser.add_argument("--kill-check", action="store_true", help="kill the program during a run (largest folder)")
    parser.add_argument("--kill-after", type=float, default=20.0, help="seconds into the run the kill comes")
    parser.add_argument("--probe-seconds", type=float, default=10.0, help="length of the idle probe")
    parser.add_argument("--play-seconds", type=float, default=15.0, help="length of each playing measurement")
    parser.add_argument("--skip-catalogue", action="store_true")
    args = parser.parse_args()

    xvfb = harness.Xvfb()
    station = Station(track_seconds=TRACK_SECONDS)
    rows = [page.catalogue_row("t%05d" % i, "Künstler %d" % (i % 400), "Titel t%05d" % i, album="Album %d" % (i % 900))
            for i in range(1, args.catalogue)]
    station.server.command("catalogue", rows=[page.catalogue_row(TRACK_ID, "Bruno Keller", "Langer Satz")] + rows)
    own, cat = {}, {}
    root = tempfile.mkdtemp(prefix="lumirel-bench-")
    try:
        originals = make_originals(root)
        # The first 5,000 are files of their own (links to the sines); a larger folder
        # links to those under new names.
        _, base = make_folder(os.path.join(root, "base"), min(5000, max(args.files)), originals)
        for n in args.files:
            own[n] = {"load_start": load()}
            own_music(xvfb, station, args, n, base if n > 5000 else originals, os.path.join(root, "f%d" % n), own[n])
            print("own music, %d files: done (load %s)" % (n, load()), flush=True)
        if not args.skip_catalogue:
            catalogue(xvfb, station, args, cat)
    finally:
        station.close()
        xvfb.stop()
        shutil.rmtree(root, ignore_errors=True)
    report(args, own, cat)


if __name__ == "__main__":
    main()
