"""The own-music tab in the real window: a folder of generated FLAC files at known
concert pitches is chosen through the real folder dialog; "Alle analysieren" numbers
its way through them and shows each file's measured pitch and nearest tuning (as the
project's analyzer finds them); a row plays from its measured pitch to the chosen one
(recorded from the program's real output); the queue and the analyses survive a
restart, and the folder chosen again needs no analysis, also when the stored analyses
have filled the page's storage, and when names beyond Latin-1 fill it; a click on a file
that must be analysed first gives way to a click that came after it; damaged files say
in their rows why their analysis failed (the analyzer's text) and are counted as failed,
one cut off partway plays as recorded and the bar says so, the others fail their play
with the decoder's text, while a file at a studio rate above 192 kHz plays retuned; one
file is "1 Datei", and the counter line keeps its place and its button on its line while
a status comes and goes, also at the window's least width. The bar names the file that
sounds and the pitch it sounds at (a newly chosen pitch applies from the next start, and
the bar says so), also once its queue entry is removed or the queue cleared, and keeps
its stop; a folder of 25,000 files scrolls to its end, whose last row plays, and the
keyboard goes on from row to row there."""

import json
import os
import random
import re
import subprocess
import unittest

from selenium.webdriver.common.keys import Keys

import harness
import page

# file name (without extension) -> the concert pitch its sine is generated at. A lone
# sine at an equal-tempered note of 440 Hz (415.3 is G#4) would read as 440, so the
# pitches lie off that grid.
FILES = {"Adagio in A": 444.0, "Bourrée": 432.0, "Chaconne": 435.0}


def make_folder(root, files=None):
    """A folder of sine FLAC files: name -> pitch (10 s each), or name -> (pitch, seconds)."""
    folder = os.path.join(root, "Meine Musik")
    os.makedirs(folder)
    for name, sound in (files or FILES).items():
        hz, seconds = sound if isinstance(sound, tuple) else (sound, 10)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=%s:duration=%s:sample_rate=44100" % (hz, seconds), "-ac", "2", "-c:a", "flac",
                        os.path.join(folder, name + ".flac")], check=True, stdin=subprocess.DEVNULL,
                       timeout=harness.STEP_TIMEOUT)
    return folder


def analysis_failure(path):
    """The analyzer's failure text for a file it cannot analyse."""
    done = subprocess.run([harness.ANALYZE_FILE, path], capture_output=True, text=True, timeout=harness.STEP_TIMEOUT)
    if done.returncode == 0:
        raise AssertionError("analyze_file analysed %s: %s" % (path, done.stdout.strip()))
    return done.stderr.strip().splitlines()[-1]


def analysis_line(path):
    """The row's analysis line for the analyzer's own answer about the file."""
    found = harness.measured_pitch(path)
    percent = int(found["confidence"] * 100 + 0.5)
    return "%.1f Hz · %s · %d%%" % (found["kammerton_hz"], found["nearest_tuning"], percent), found["kammerton_hz"]


# Every time the player bar shows, in order.
WATCH_TIME = """
window.__times = [];
new MutationObserver(() => {
  const t = document.querySelector('[data-view=dateien] [data-testid=player-time]');
  if (t && window.__times[window.__times.length - 1] !== t.textContent) window.__times.push(t.textContent);
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""

# Every status text the view shows, in order, however briefly.
WATCH_STATUS = """
window.__statuses = [];
new MutationObserver(() => {
  const s = document.querySelector('[data-view=dateien] [data-testid=status]');
  const t = s ? s.textContent : '';
  if (window.__statuses[window.__statuses.length - 1] !== t) window.__statuses.push(t);
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


# At every change of the view, where the counter line's parts and the list stand.
WATCH_LINES = """
window.__lines = [];
const box = (selector) => {
  const e = document.querySelector('[data-view=dateien] ' + selector);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return {middle: (r.top + r.bottom) / 2, top: r.top, cut: e.scrollWidth > e.clientWidth};
};
const read = () => {
  const s = document.querySelector('[data-view=dateien] [data-testid=status]');
  window.__lines.push({status: s ? s.textContent : '', counter: box('[data-testid=counter]'), statusBox: box('[data-testid=status]'),
                       button: box('[data-testid=analyze-all]'), list: box('[data-testid=library-list]')});
};
new MutationObserver(read).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
read();
"""


# Fills the page's local storage to its last character with a stored analysis cache,
# oldest entry first and `newest` last; WebKit's quota is found by trying. Answers the
# number of entries and whether storage then refuses a single character more.
FILL_CACHE = """
const [key, newest, analysis] = arguments;
const member = (path) => JSON.stringify(path) + ':' + JSON.stringify(analysis);
const pathAt = (i) => '/music/collection/disc ' + String(i).padStart(6, '0') + '.flac';
const cache = (count, pad) => '{' + [...Array.from({length: count}, (_, i) => member(pathAt(i))),
  member('/music/collection/filler ' + 'x'.repeat(pad)), member(newest)].join(',') + '}';
const fits = (text) => {
  try { localStorage.setItem(key, text); return true; }
  catch (e) { if (e.name !== 'QuotaExceededError') throw e; return false; }
};
let low = 0, high = 1024;
while (fits(cache(high, 0))) { low = high; high *= 2; }
while (high - low > 1) { const mid = (low + high) >> 1; if (fits(cache(mid, 0))) low = mid; else high = mid; }
let padLow = 0, padHigh = member(pathAt(0)).length + 2;
while (padHigh - padLow > 1) { const mid = (padLow + padHigh) >> 1; if (fits(cache(low, mid))) padLow = mid; else padHigh = mid; }
if (!fits(cache(low, padLow))) throw new Error('the filled cache no longer fits');
let full = false;
try { localStorage.setItem('probe', 'x'); localStorage.removeItem('probe'); } catch (e) { full = e.name === 'QuotaExceededError'; }
return [low + 2, full];
"""

STORED_KEYS = """
return Object.keys(JSON.parse(localStorage.getItem('orvanta-lumirel-analysis-cache') || '{}'));
"""


def one_byte_json(value):
    """JSON text as the page stores it: characters beyond Latin-1 as \\u escapes (a
    character beyond the BMP as its two surrogates), the rest as itself."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return "".join(c if ord(c) < 0x100 else json.dumps(c)[1:-1] for c in text)


STORED = """
const [paths] = arguments;
const read = (key) => JSON.parse(localStorage.getItem(key) || 'null');
const cache = read('orvanta-lumirel-analysis-cache');
return [read('orvanta-lumirel-local-queue'), Object.keys(cache), paths.map((path) => cache[path])];
"""


# Where a row stands against its list's visible part, and how many rows are made.
ROW_IN_LIST = """
const [path] = arguments;
const list = document.querySelector('[data-testid=library-list]');
const row = [...document.querySelectorAll('[data-testid=file-row]')].find((r) => r.dataset.path === path);
if (!row) return null;
const [l, r] = [list.getBoundingClientRect(), row.getBoundingClientRect()];
return {inside: r.top >= l.top && r.bottom <= l.bottom, made: document.querySelectorAll('[data-testid=file-row]').length,
        scrollHeight: list.scrollHeight, scrollTop: list.scrollTop};
"""

FOCUSED_ROW = """
const row = document.activeElement && document.activeElement.closest('[data-testid=file-row]');
return row ? row.dataset.path : null;
"""


def _read_status(run):
    """The run's exit status once its program has ended, else None."""
    text = harness._read(run.status_file).strip()
    return int(text) if text else None


class DateienTest(harness.WindowTestCase):
    def choose(self, run, folder):
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == len(FILES), "the folder's files to be listed")

    def titles(self, run):
        return page.texts(run, "[data-testid=file-row] [data-testid=row-title]")

    def analyses(self, run):
        return page.texts(run, "[data-testid=file-row] [data-testid=row-analysis]")

    def test_folder_is_analysed_a_row_plays_from_its_pitch_to_the_target_and_all_survives_a_restart(self):
        sink = page.own_sink(self)
        folder = make_folder(self.profile.root)
        expected = {name: analysis_line(os.path.join(folder, name + ".flac")) for name in FILES}
        run = page.open_page(self, "Eigene Musik")
        page.button(run, "432 Hz").click()
        self.assertEqual(page.text(run, "[data-testid=counter]"), "0 Dateien · Ziel: 432.0 Hz")

        self.choose(run, folder)
        self.assertEqual(self.titles(run), sorted(FILES))
        self.assertEqual(self.analyses(run), [])
        self.assertEqual(len(page.texts(run, "[data-testid=file-row] [data-testid=analyze]")), 3)
        self.assertEqual(page.text(run, "[data-testid=counter]"), "3 Dateien · Ziel: 432.0 Hz")

        run.driver.execute_script(WATCH_STATUS)
        page.click(run, "[data-testid=analyze-all]")
        harness.wait_until(lambda: len(self.analyses(run)) == 3, "every file to be analysed")
        self.assertEqual(self.analyses(run), [expected[name][0] for name in sorted(FILES)])
        harness.wait_until(lambda: run.driver.execute_script("return window.__statuses").count("3 analysiert"),
                           "the closing count")
        statuses = [s for s in run.driver.execute_script("return window.__statuses") if s]
        self.assertEqual(statuses, ["Analysiere 1/3...", "Analysiere 2/3...", "Analysiere 3/3...", "3 analysiert"])
        self.assertIsNone(page.text(run, "[data-testid=analyze-all]"))

        # The 444 Hz file, retuned to 432 Hz.
        adagio = os.path.join(folder, "Adagio in A.flac")
        page.click(run, '[data-testid=file-row][data-path="%s"]' % adagio)
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the file to play")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Adagio in A")
        subtitle = "%.1f Hz → 432.0 Hz" % expected["Adagio in A"][1]
        self.assertEqual(page.text(run, "[data-testid=player-sub]"), subtitle)
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
        for name in ("Bourrée", "Chaconne"):
            page.click(run, '[data-testid=file-row][data-path="%s"] [data-testid=add-to-queue]'
                       % os.path.join(folder, name + ".flac"))
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 3", "three queued")
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") is None, "the stop")
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self, "Eigene Musik")
        # The queue is back with its analyses; the list stays empty until a folder is chosen.
        harness.wait_until(lambda: page.text(again, "[data-testid=player-title]") == "Adagio in A", "the stored queue",
                           shown=lambda: (page.text(again, "[data-testid=player-title]"), again.driver.execute_script(
                               "return localStorage.getItem('orvanta-lumirel-local-queue')")))
        self.assertEqual(page.text(again, "[data-testid=player-sub]"), subtitle)
        self.assertEqual(page.text(again, "[data-testid=counter]"), "0 Dateien · Ziel: 432.0 Hz")
        page.click(again, "[data-testid=queue-toggle]")
        self.assertEqual(page.texts(again, "[data-testid=queue-row] div > div:first-child"), sorted(FILES))
        self.assertEqual(page.texts(again, "[data-testid=queue-row] div > div:last-child"),
                         ["%.1f Hz → 432.0 Hz" % expected[name][1] for name in sorted(FILES)])
        page.click(again, "[data-testid=queue-toggle]")

        # The same folder again: every row has its stored analysis at once.
        self.choose(again, folder)
        self.assertEqual(self.analyses(again), [expected[name][0] for name in sorted(FILES)])
        self.assertIsNone(page.text(again, "[data-testid=analyze-all]"))
        self.assertEqual(page.texts(again, "[data-testid=file-row] [data-testid=analyze]"), [])

    def test_analyses_shown_just_before_the_window_closes_are_kept(self):
        folder = make_folder(self.profile.root)
        run = page.open_page(self, "Eigene Musik")
        self.choose(run, folder)
        page.click(run, "[data-testid=analyze-all]")
        harness.wait_until(lambda: len(self.analyses(run)) == 3, "every file to be analysed")
        shown = self.analyses(run)
        # Closed at once, the way a window manager's close button does: the latest results
        # may still wait for the cache's next write.
        x11 = harness.X11(self.profile.display)
        try:
            def closed():
                for window in x11.find("Orvanta Lumirel"):
                    x11.request_close(window)
                return _read_status(run) is not None

            harness.wait_until(closed, "the program to end", interval=0.2)
        finally:
            x11.close()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self, "Eigene Musik")
        self.choose(again, folder)
        self.assertEqual(self.analyses(again), shown)

    def test_a_queued_file_and_a_new_analysis_survive_a_restart_when_stored_analyses_fill_the_storage(self):
        folder = make_folder(self.profile.root, {"Adagio in A": (444.0, 10), "Bourrée": (432.0, 10)})
        adagio, bourree = (os.path.join(folder, name + ".flac") for name in ("Adagio in A", "Bourrée"))
        analysed = {"kammerton_hz": 444.0, "offset_cents": 15.7, "confidence": 0.874, "n_pitches": 40,
                    "nearest_tuning": "Karajan-Stimmung (444 Hz)"}
        first = page.open_page(self)
        entries, full = page.js(first, FILL_CACHE, "orvanta-lumirel-analysis-cache", adagio, analysed)
        self.assertTrue(full, "the storage is full")
        first.quit()
        self.assertEqual(first.exit_status(), 0)

        run = page.open_page(self, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == 2, "the folder's files to be listed")
        # Adagio's analysis is the newest stored one: its row offers "+" at once.
        page.click(run, '[data-testid=file-row][data-path="%s"] [data-testid=add-to-queue]' % adagio)
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 1", "one queued")
        page.click(run, '[data-testid=file-row][data-path="%s"] [data-testid=analyze]' % bourree)
        harness.wait_until(lambda: page.text(run, '[data-testid=file-row][data-path="%s"] [data-testid=row-analysis]'
                                             % bourree), "Bourrée's analysis")
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self, "Eigene Musik")
        harness.wait_until(lambda: page.text(again, "[data-testid=queue-toggle]") == "☰ 1", "the stored queue",
                           shown=lambda: page.text(again, "[data-testid=queue-toggle]"))
        queue, paths, (bourree_analysis, adagio_analysis) = page.js(again, STORED, [bourree, adagio])
        self.assertEqual([track["path"] for track in queue["tracks"]], [adagio])
        self.assertAlmostEqual(bourree_analysis["kammerton_hz"], 432.0, delta=1.0)
        self.assertEqual(adagio_analysis, analysed)
        # The cache gave up its oldest entries only, and no more than its spare room and the
        # new entry needed: the stored text counts one byte a character.
        kept = [path for path in paths if path.startswith("/music/collection/disc ")]
        self.assertGreater(len(kept), entries * 3 // 4)
        discs = entries - 2
        self.assertEqual(set(kept), {"/music/collection/disc %06d.flac" % i for i in range(discs - len(kept), discs)})

    def test_stored_analyses_of_names_beyond_latin1_all_survive_an_answer_that_names_franzoesisch(self):
        # Stored at two bytes a character, these 20,000 entries would need more than the
        # page's whole storage; at one byte they take about three quarters of it.
        scripts = ["Größe à la carte", "Чайка", "交響曲", "🎻 Ständchen"]
        real = {"Чайка": (444.0, 4), "交響曲": (438.0, 4), "🎻 Ständchen": (441.5, 4), "Chaconne": (435.0, 4)}
        folder = make_folder(self.profile.root, real)
        path = lambda name: os.path.join(folder, name + ".flac")
        stored = {"offset_cents": 0.0, "confidence": 0.9, "n_pitches": 30}
        cache = {"/music/collection/%s %05d.flac" % (scripts[i % 4], i):
                 dict(stored, kammerton_hz=432.0, nearest_tuning="Verdi-Stimmung (432 Hz)") for i in range(19997)}
        for name in ("Чайка", "交響曲", "🎻 Ständchen"):
            cache[path(name)] = dict(stored, kammerton_hz=real[name][0], nearest_tuning="Probe " + name)
        two_bytes = json.dumps(cache, ensure_ascii=False, separators=(",", ":"))
        self.assertGreater(2 * len(two_bytes), 5 * 1024 * 1024)
        first = page.open_page(self)
        page.js(first, "localStorage.setItem(arguments[0], arguments[1])", "orvanta-lumirel-analysis-cache",
                one_byte_json(cache))
        first.quit()
        self.assertEqual(first.exit_status(), 0)

        run = page.open_page(self, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == 4, "the folder's files to be listed")
        chaconne = '[data-testid=file-row][data-path="%s"]' % path("Chaconne")
        page.click(run, chaconne + " [data-testid=analyze]")
        harness.wait_until(lambda: page.text(run, chaconne + " [data-testid=row-analysis]"), "Chaconne's analysis")
        self.assertIn("Französisch historisch (435 Hz)", page.text(run, chaconne + " [data-testid=row-analysis]"))
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self, "Eigene Musik")
        kept = page.js(again, STORED_KEYS)
        self.assertEqual(len(kept), len(cache) + 1)
        self.assertEqual(set(kept), set(cache) | {path("Chaconne")})
        page.click(again, "[data-testid=folder-button]")
        again.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.analyses(again)) == 4, "the stored analyses to be listed",
                           shown=lambda: self.analyses(again))
        rows = dict(zip(self.titles(again), self.analyses(again)))
        for name in ("Чайка", "交響曲", "🎻 Ständchen"):
            self.assertEqual(rows[name], "%.1f Hz · Probe %s · 90%%" % (real[name][0], name))
        self.assertIn("Französisch historisch (435 Hz)", rows["Chaconne"])

    def test_a_file_whose_name_is_not_utf8_is_analysed_and_played(self):
        page.own_sink(self)
        folder = make_folder(self.profile.root, {"tone": (444.0, 10)})
        # Latin-1, as an old copy might have named it.
        os.rename(os.path.join(folder, "tone.flac"), os.fsencode(folder) + b"/Sarabande \xe0 trois.flac")
        run = page.open_page(self, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == 1, "the folder's file to be listed")
        self.assertEqual(self.titles(run), ["Sarabande \ufffd trois"])
        page.click(run, "[data-testid=file-row] [data-testid=analyze]")
        harness.wait_until(lambda: self.analyses(run), "the file's analysis",
                           shown=lambda: run.driver.execute_script("return document.body.innerText"))
        self.assertRegex(self.analyses(run)[0], r"^44\d\.\d Hz · ")
        page.click(run, "[data-testid=file-row]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the file to play")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Sarabande \ufffd trois")

    def test_a_play_waiting_for_its_analysis_gives_way_to_a_later_click(self):
        # Told apart by their lengths in the bar's time: "Arioso" 40 s, "Ballade" 60 s.
        page.own_sink(self)
        folder = make_folder(self.profile.root, {"Arioso": (444.0, 40), "Ballade": (432.0, 60)})
        arioso, ballade = ('[data-testid=file-row][data-path="%s"]' % os.path.join(folder, name + ".flac")
                           for name in ("Arioso", "Ballade"))
        run = page.open_page(self, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == 2, "the folder's files to be listed")
        page.click(run, ballade + " [data-testid=analyze]")
        harness.wait_until(lambda: page.text(run, ballade + " [data-testid=row-analysis]"), "Ballade's analysis")
        run.driver.execute_script(WATCH_TIME)

        # Arioso, which must be analysed first, then at once Ballade, within one task of
        # the page: Ballade's play is the later one whatever the analysis takes.
        page.js(run, "document.querySelector(arguments[0]).click(); document.querySelector(arguments[1]).click();",
                arioso, ballade)
        harness.wait_until(lambda: page.text(run, arioso + " [data-testid=row-analysis]"), "Arioso's analysis")

        def seconds_played():
            match = re.fullmatch(r"0:(\d\d) / 1:00", page.text(run, "[data-testid=player-time]") or "")
            return int(match.group(1)) if match else -1
        def arioso_timed():
            return any(t.endswith(" / 0:40") for t in run.driver.execute_script("return window.__times"))
        since = max(seconds_played(), 0)
        # Long enough after Arioso's analysis that a play sent on it would have taken over.
        harness.wait_until(lambda: seconds_played() >= since + 3 or arioso_timed(),
                           "Ballade to play on after Arioso's analysis")
        times = run.driver.execute_script("return window.__times")
        self.assertTrue(times and all(t.endswith(" / 1:00") for t in times), times)
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Ballade")

    def test_damaged_files_say_why_and_play_as_recorded_or_fail_and_a_384_khz_file_plays_retuned(self):
        sink = page.own_sink(self)
        folder = os.path.join(self.profile.root, "Studio")
        os.makedirs(folder)
        def flac(path, seconds, rate, hz=444):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=%s:duration=%s:sample_rate=%d" % (hz, seconds, rate), "-ac", "2",
                            "-c:a", "flac", path], check=True, stdin=subprocess.DEVNULL, timeout=harness.STEP_TIMEOUT)
        studio = os.path.join(folder, "Studio.flac")
        flac(studio, 10, 384000)
        # Random bytes under a FLAC name, an empty file, a FLAC header without a single
        # frame, and a file cut off halfway (as a copy that broke off): it plays what it
        # holds, but its analysis window in the middle of the stated length hits the cut.
        noise = os.path.join(folder, "Rauschen.flac")
        with open(noise, "wb") as f:
            f.write(random.Random(30).randbytes(100000))
        open(os.path.join(folder, "Leer.flac"), "wb").close()
        whole = os.path.join(self.profile.root, "whole.flac")
        flac(whole, 30, 44100, hz=440.4)
        with open(whole, "rb") as f:
            data = f.read()
        cut = os.path.join(folder, "Abgebrochen.flac")
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        at, last = 4, False
        while not last:
            last = bool(data[at] & 0x80)
            at += 4 + int.from_bytes(data[at + 1:at + 4], "big")
        with open(os.path.join(folder, "Nur Kopf.flac"), "wb") as f:
            f.write(data[:at])
        damaged = ["Abgebrochen", "Leer", "Nur Kopf", "Rauschen"]
        reasons = {name: analysis_failure(os.path.join(folder, name + ".flac")) for name in damaged}

        run = page.open_page(self, "Eigene Musik")
        page.button(run, "432 Hz").click()
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: len(self.titles(run)) == 5, "the folder's files to be listed")
        self.assertEqual(self.titles(run), damaged + ["Studio"])

        # Each damaged file's row says why, with the analyzer's own text, and keeps its
        # button for another try; the count tells the failures apart.
        run.driver.execute_script(WATCH_STATUS)
        page.click(run, "[data-testid=analyze-all]")
        closing = "1 analysiert, 4 fehlgeschlagen"
        harness.wait_until(lambda: run.driver.execute_script("return window.__statuses").count(closing),
                           "the closing count", shown=lambda: run.driver.execute_script("return window.__statuses"))
        statuses = [s for s in run.driver.execute_script("return window.__statuses") if s]
        self.assertEqual(statuses, ["Analysiere %d/5..." % i for i in range(1, 6)] + [closing])
        row = lambda name: '[data-testid=file-row][data-path="%s"]' % os.path.join(folder, name + ".flac")
        for name in damaged:
            self.assertEqual(page.text(run, row(name) + " [data-testid=row-failure]"),
                             "Analyse fehlgeschlagen: " + reasons[name], name)
            self.assertEqual(page.text(run, row(name) + " [data-testid=analyze]"), "Analyse", name)
        self.assertRegex(page.text(run, row("Studio") + " [data-testid=row-analysis]"), r"^44\d\.\d Hz · ")
        self.assertIsNone(page.text(run, row("Studio") + " [data-testid=row-failure]"))

        # The cut file plays as recorded, 440.4 Hz with 432 chosen, and the bar says so.
        page.click(run, row("Abgebrochen"))
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the cut file to play")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Abgebrochen")
        self.assertEqual(page.text(run, "[data-testid=player-sub]"), "Ohne Umstimmung (keine Analyse)")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 440.4, delta=1.0)

        # A file with no audio at all fails with its text in the bar, and the queue does
        # not move on.
        page.click(run, row("Rauschen"))
        page.wait_text(run, "[data-testid=player-failure]", "Decode: no audio in the file")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Rauschen")
        self.assertEqual(page.text(run, "[data-testid=player-sub]"), "")

        page.click(run, row("Studio"))
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the 384 kHz file to play")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Studio")
        self.assertRegex(page.text(run, "[data-testid=player-sub]"), r"^44\d\.\d Hz → 432\.0 Hz$")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
        page.click(run, "[data-testid=player-stop]")

    def test_one_file_is_one_datei_and_the_counter_line_holds_while_a_status_stands(self):
        def damaged_folder(name, count):
            folder = os.path.join(self.profile.root, name)
            os.makedirs(folder)
            for i in range(count):
                with open(os.path.join(folder, "Rauschen %02d.flac" % i), "wb") as f:
                    f.write(random.Random(i).randbytes(20000))
            return folder

        run = page.open_page(self, "Eigene Musik")
        page.button(run, "432 Hz").click()
        for width, count, counter in ((480, 1, "1 Datei · Ziel: 432.0 Hz"), (400, 12, "12 Dateien · Ziel: 432.0 Hz")):
            with self.subTest(width=width):
                run.driver.set_window_size(width, 720)
                harness.wait_until(lambda: page.js(run, "return innerWidth") == width, "the window's width",
                                   shown=lambda: page.js(run, "return innerWidth"))
                page.click(run, "[data-testid=folder-button]")
                run.answer_folder_choice(damaged_folder("Ordner %d" % count, count))
                harness.wait_until(lambda: len(self.titles(run)) == count, "the folder's files to be listed")
                self.assertEqual(page.text(run, "[data-testid=counter]"), counter)

                run.driver.execute_script(WATCH_LINES)
                page.click(run, "[data-testid=analyze-all]")
                closing = "0 analysiert, %d fehlgeschlagen" % count
                seen = lambda: [line["status"] for line in run.driver.execute_script("return window.__lines")]
                harness.wait_until(lambda: closing in seen() and seen()[-1] == "", "the closing count and its end",
                                   shown=seen)
                lines = run.driver.execute_script("return window.__lines")
                # The button on the counter's line, the list where it stood, every status whole.
                for line in lines:
                    self.assertAlmostEqual(line["button"]["middle"], line["counter"]["middle"], delta=1, msg=line)
                    self.assertEqual(line["list"]["top"], lines[0]["list"]["top"], line)
                    self.assertFalse(line["counter"]["cut"], line)
                    if line["status"]:
                        self.assertFalse(line["statusBox"]["cut"], line)
                self.assertIn("Analysiere %d/%d..." % (count, count), seen())


    def test_the_bar_names_the_file_and_the_pitch_that_sound_through_a_new_pitch_a_removal_and_a_clear(self):
        sink = page.own_sink(self)
        folder = make_folder(self.profile.root, {"Adagio in A": (444.0, 60), "Bourrée": (432.0, 60),
                                                 "Chaconne": (435.0, 60)})
        path = {name: os.path.join(folder, name + ".flac") for name in ("Adagio in A", "Bourrée", "Chaconne")}
        row = lambda name: '[data-testid=file-row][data-path="%s"]' % path[name]
        run = page.open_page(self, "Eigene Musik")
        page.button(run, "Eigener Wert").click()
        page.type_custom_hz(run, "443")
        harness.wait_until(lambda: page.text(run, "[data-testid=counter]") == "0 Dateien · Ziel: 443.0 Hz",
                           "the chosen pitch", shown=lambda: page.text(run, "[data-testid=counter]"))
        self.choose(run, folder)
        page.click(run, "[data-testid=analyze-all]")
        harness.wait_until(lambda: len(self.analyses(run)) == 3, "every file to be analysed")
        source = harness.measured_pitch(path["Adagio in A"])["kammerton_hz"]
        for name in ("Bourrée", "Chaconne"):
            page.click(run, row(name) + " [data-testid=add-to-queue]")
        page.click(run, row("Adagio in A"))
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "Adagio to play")
        bar = lambda: (page.text(run, "[data-testid=player-title]"), page.text(run, "[data-testid=player-sub]"))
        self.assertEqual(bar(), ("Adagio in A", "%.1f Hz → 443.0 Hz" % source))
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 443.0, delta=1.0)

        # Another pitch chosen: the file plays on at 443 Hz, and the bar says when 432 Hz comes.
        page.button(run, "432 Hz").click()
        harness.wait_until(lambda: bar()[1] == "%.1f Hz → 443.0 Hz · 432.0 Hz ab nächstem Start" % source,
                           "the bar's line after the new pitch", shown=bar)
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 443.0, delta=1.0)
        page.save_screenshot(run, "dateien-next-start.png")

        # Its entry removed, and the queue cleared: Adagio sounds on under its own name,
        # with its time and its stop.
        page.click(run, "[data-testid=queue-toggle]")
        harness.wait_until(lambda: len(page.texts(run, "[data-testid=queue-row]")) == 3, "the queue of three")
        page.click(run, "[data-testid=queue-row] [data-testid=queue-remove]")
        harness.wait_until(lambda: len(page.texts(run, "[data-testid=queue-row]")) == 2, "the entry removed")
        shown = page.text(run, "[data-testid=player-time]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") not in (None, shown), "the time to go on")
        self.assertEqual(bar()[0], "Adagio in A")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 443.0, delta=1.0)
        page.click(run, "[data-testid=queue-clear]")
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-empty]"), "the queue cleared")
        self.assertEqual(bar()[0], "Adagio in A")
        self.assertTrue(sink.inputs(), "Adagio still sounds")
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-bar]") is None, "the bar to go with the stop")
        harness.wait_until(lambda: not sink.inputs(), "silence after the stop")

        # Played again: at the new pitch, with no word of a next start.
        page.click(run, "[data-testid=queue-toggle]")
        page.click(run, row("Adagio in A"))
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "Adagio to play again")
        self.assertEqual(bar(), ("Adagio in A", "%.1f Hz → 432.0 Hz" % source))
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)

    def test_a_folder_of_25000_files_scrolls_to_its_end_and_its_last_row_plays(self):
        sink = page.own_sink(self)
        folder = make_folder(self.profile.root, {"Stück 00000": (444.0, 10)})
        first = os.path.join(folder, "Stück 00000.flac")
        names = ["Stück %05d" % i for i in range(25000)]
        for name in names[1:]:
            os.link(first, os.path.join(folder, name + ".flac"))
        last, before_last = (os.path.join(folder, name + ".flac") for name in names[-1:-3:-1])
        run = page.open_page(self, "Eigene Musik")
        page.button(run, "432 Hz").click()
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        page.wait_text(run, "[data-testid=counter]", "25000 Dateien · Ziel: 432.0 Hz")
        top = page.js(run, ROW_IN_LIST, first)
        self.assertTrue(top["inside"], top)
        self.assertLess(top["made"], 200)
        self.assertEqual(top["scrollHeight"], 25000 * 42)
        self.assertIsNone(page.js(run, ROW_IN_LIST, before_last))

        # To the end, as the scroll bar takes it: the rows there are made, the last in sight.
        page.js(run, "const l = document.querySelector('[data-testid=library-list]'); l.scrollTop = l.scrollHeight;")
        end = harness.wait_until(lambda: page.js(run, ROW_IN_LIST, before_last), "the rows at the end to be made")
        harness.wait_until(lambda: page.js(run, ROW_IN_LIST, last)["inside"], "the last row in sight",
                           shown=lambda: page.js(run, ROW_IN_LIST, last))
        self.assertLess(end["made"], 200)
        self.assertGreater(end["scrollTop"], 24000 * 42)

        # A real click on it: analysed first, then played retuned from 444 Hz.
        row = '[data-testid=file-row][data-path="%s"]' % last
        page.click(run, row)
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the last file to play")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Stück 24999")
        self.assertEqual(page.js(run, "return document.querySelector(arguments[0]).getAttribute('aria-current')", row),
                         "true")
        harness.wait_until(lambda: page.text(run, row + " [data-testid=row-analysis]"), "its analysis line")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)

        # The keyboard goes on from the last row's "+" to the row before it and back.
        run.driver.find_element("css selector", row + " [data-testid=add-to-queue]").send_keys(Keys.SHIFT, Keys.TAB)
        harness.wait_until(lambda: page.js(run, FOCUSED_ROW) == before_last, "the row before the last to take the focus",
                           shown=lambda: page.js(run, FOCUSED_ROW))
        run.driver.switch_to.active_element.send_keys(Keys.TAB)
        harness.wait_until(lambda: page.js(run, FOCUSED_ROW) == last, "the last row to take the focus again",
                           shown=lambda: page.js(run, FOCUSED_ROW))
        page.click(run, "[data-testid=player-stop]")


if __name__ == "__main__":
    unittest.main()
