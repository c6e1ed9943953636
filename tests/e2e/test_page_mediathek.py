"""The catalogue tab in the real window against the stand-in station: the catalogue
loads and a search narrows it; a row plays retuned from the catalogue's 428.7 Hz to the
chosen pitch (recorded from the program's real output); the queue advances to the next
track at the end of a short one exactly once; seek moves the time; stop keeps the
track; the queue survives a restart; with the sound server unreachable a play shows its
failure in the player bar and the queue does not advance past it; a typed concert pitch
the retuning cannot serve is refused in the bar, also after a restart, and a sane one
plays; a catalogue that cannot be loaded says why in the list. The bar names the track
that sounds (told apart by its recorded pitch) when its queue entry is removed or the
queue is cleared, and keeps its stop; a track whose body does not decode shows the
decoder's text in the bar."""

import os
import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains

import harness
import page

ROWS = [
    page.catalogue_row("kurz", "Anna Becker", "Kurzes Vorspiel", album="Miniaturen", year="2024"),
    page.catalogue_row("lang", "Bruno Keller", "Langer Satz", label="Orvanta Klassik"),
    page.catalogue_row("drei", "Clara Vogt", "Drittes Stück aus Köln", album="Reisebilder", year="2025"),
]
# Long enough that a recording or a check fits in well before the end on a slow machine.
SECONDS = {"kurz": 2, "lang": 40, "drei": 10}


def player_time(run):
    """The bar's time as (position s, duration s), or None while it shows none."""
    shown = page.text(run, "[data-testid=player-time]")
    match = re.fullmatch(r"(\d+):(\d\d) / (\d+):(\d\d)", shown or "")
    if not match:
        return None
    a, b, c, d = map(int, match.groups())
    return a * 60 + b, c * 60 + d


def maps_ffmpeg(pid):
    """Whether the program's process has FFmpeg's format library mapped."""
    return "/libavformat.so" in harness._read("/proc/%d/maps" % pid)


# Counts the page's position polls: the calls of get_ondemand_position it sends. The
# handler is held, else its script object (and the counting in it) may be dropped and
# made anew.
COUNT_POLLS = """
window.__polls = 0;
const handler = window.__pollCountingHandler = window.webkit.messageHandlers.lumirel;
const post = handler.postMessage.bind(handler);
handler.postMessage = (message) => {
  if (message && message.cmd === 'get_ondemand_position') window.__polls += 1;
  return post(message);
};
"""


# Every title the player bar shows, in order, however briefly.
WATCH_TITLES = """
window.__titles = [];
new MutationObserver(() => {
  const t = document.querySelector('[data-testid=player-title]');
  if (t && t.textContent && window.__titles[window.__titles.length - 1] !== t.textContent)
    window.__titles.push(t.textContent);
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


class MediathekTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()
        self.addCleanup(self.server.stop)
        self.server.command("catalogue", rows=ROWS)
        for track_id, seconds in SECONDS.items():
            self.server.command("track", path="/media/%s.flac" % track_id, hz=428.7, seconds=seconds)
        self.server.write_radio_conf(self.profile, page.PASSWORD)

    def row_titles(self, run):
        """The titles of the rows the search leaves (the list makes no others)."""
        return page.texts(run, "[data-testid=library-row] [data-testid=row-title]")

    def downloads(self, track_id):
        return sum(1 for r in self.server.command("records")["requests"] if r["path"] == "/media/%s.flac" % track_id)

    def test_catalogue_loads_a_search_narrows_it_and_a_row_plays_retuned_to_432(self):
        sink = page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        page.button(run, "432 Hz").click()
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        self.assertEqual(self.row_titles(run), ["Kurzes Vorspiel", "Langer Satz", "Drittes Stück aus Köln"])
        self.assertEqual(page.texts(run, "[data-testid=library-row] [data-testid=row-sub]"),
                         ["Anna Becker · Miniaturen · 2024", "Bruno Keller", "Clara Vogt · Reisebilder · 2025"])
        self.assertEqual(page.text(run, "[data-testid=counter]"), "3 Titel · 428.7 → 432.0 Hz")

        search = run.driver.find_element("css selector", "[data-testid=search]")
        for term, titles in [("KÖLN", ["Drittes Stück aus Köln"]), ("klassik", ["Langer Satz"]),
                             ("2024", []), ("   ", [t["media"]["title"] for t in ROWS])]:
            with self.subTest(term=term):
                search.clear()
                search.send_keys(term)
                harness.wait_until(lambda: self.row_titles(run) == titles, "the search for %r" % term)
                self.assertEqual(page.text(run, "[data-testid=counter]"), "%d Titel · 428.7 → 432.0 Hz" % len(titles))
        search.clear()
        search.send_keys("köln")
        harness.wait_until(lambda: len(self.row_titles(run)) == 1, "the narrowed list")

        # The decoding library is loaded by the first track, not at start.
        self.assertFalse(maps_ffmpeg(run.pid))
        page.click(run, "[data-testid=library-row][data-track-id=drei]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-title]") == "Drittes Stück aus Köln",
                           "the player bar")
        harness.wait_until(lambda: player_time(run), "the track's time")
        self.assertTrue(maps_ffmpeg(run.pid))
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
        page.save_screenshot(run, "mediathek.png")

    def test_queue_advances_exactly_once_seek_moves_the_time_and_the_queue_survives_a_restart(self):
        page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        for track_id in ("kurz", "lang", "drei"):
            page.click(run, "[data-testid=library-row][data-track-id=%s] [data-testid=add-to-queue]" % track_id)
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 3", "three queued")
        self.assertIsNone(page.text(run, "[data-testid=player-bar]"))  # queued, nothing current

        run.driver.execute_script(WATCH_TITLES)
        page.click(run, "[data-testid=library-row][data-track-id=kurz]")
        # The short track ends; the poll moves on to the next one by itself. (The short one
        # is in the bar for two seconds only, too short to be polled for.)
        harness.wait_until(lambda: page.text(run, "[data-testid=player-title]") == "Langer Satz", "the advance")
        self.assertEqual(run.driver.execute_script("return window.__titles"), ["Kurzes Vorspiel", "Langer Satz"])
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] >= 2 and player_time(run)[1] == 40,
                           "the second track to play on for a while")
        self.assertEqual((self.downloads("kurz"), self.downloads("lang"), self.downloads("drei")), (1, 1, 0))
        self.assertEqual(run.driver.execute_script(
            "return JSON.parse(localStorage.getItem('orvanta-lumirel-ondemand-queue')).currentIndex"), 1)

        # Three quarters into the line: the time moves to about 30 of 40 seconds.
        line = run.driver.find_element("css selector", "[data-testid=seek-line]")
        width = line.size["width"]
        ActionChains(run.driver).move_to_element_with_offset(line, int(width * 0.75) - width // 2, 0).click().perform()
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] >= 28, "the time to follow the seek")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Langer Satz")

        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: player_time(run) is None, "the time to go with the stop")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Langer Satz")  # the track stays current
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: page.text(again, "[data-testid=player-title]") == "Langer Satz",
                           "the stored queue's current track",
                           shown=lambda: (page.text(again, "[data-testid=player-title]"), again.driver.execute_script(
                               "return localStorage.getItem('orvanta-lumirel-ondemand-queue')")))
        self.assertEqual(page.text(again, "[data-testid=queue-toggle]"), "☰ 3")
        page.click(again, "[data-testid=queue-toggle]")
        self.assertEqual(page.texts(again, "[data-testid=queue-row] div > div:first-child"),
                         ["Kurzes Vorspiel", "Langer Satz", "Drittes Stück aus Köln"])
        self.assertEqual(page.text(again, "[data-testid=queue-row][aria-current=true] div > div:first-child"),
                         "Langer Satz")
        self.assertIsNone(player_time(again))  # nothing plays after a restart
        self.assertEqual(self.downloads("drei"), 0)

    def test_with_the_sound_server_unreachable_a_play_shows_its_failure_and_the_queue_stays(self):
        # A socket where nothing listens: the sound device cannot be opened.
        self.profile.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(self.profile.root, "no-sound-server")
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        for track_id in ("kurz", "lang", "drei"):
            page.click(run, "[data-testid=library-row][data-track-id=%s] [data-testid=add-to-queue]" % track_id)
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 3", "three queued")
        run.driver.execute_script(COUNT_POLLS)

        page.click(run, "[data-testid=library-row][data-track-id=kurz]")
        failure = harness.wait_until(lambda: page.text(run, "[data-testid=player-failure]"), "the failure in the bar",
                                     shown=lambda: page.text(run, "[data-testid=player-bar]"))
        self.assertTrue(failure.startswith("Initialize error: "), failure)
        self.assertIsNone(player_time(run))
        # Well past the end the short track would have had, the queue has not moved on.
        polls = run.driver.execute_script("return window.__polls")
        harness.wait_until(lambda: run.driver.execute_script("return window.__polls") >= polls + 16,
                           "the page to go on polling")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Kurzes Vorspiel")
        self.assertEqual(page.text(run, "[data-testid=player-failure]"), failure)
        self.assertEqual(run.driver.execute_script(
            "return JSON.parse(localStorage.getItem('orvanta-lumirel-ondemand-queue')).currentIndex"), 0)

        # "⏭" tries again, and fails the same way.
        page.click(run, "[data-testid=player-next]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-title]") == "Langer Satz", "the next track")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-failure]"), "its failure")
        self.assertEqual(self.downloads("drei"), 0)

    def test_a_catalogue_that_cannot_be_loaded_says_why_and_loads_when_shown_again(self):
        self.server.command("script", match="/api/station/orvanta/ondemand", status=503, body="down")
        run = page.open_page(self, "Mediathek")
        failure = harness.wait_until(lambda: page.text(run, "[data-testid=load-failure]"), "the failure in the list",
                                     shown=lambda: page.text(run, "[data-testid=library-list]"))
        # The program's own text, whatever it is, after the prefix.
        self.assertRegex(failure, r"^Fehler: \S")
        self.assertEqual(self.row_titles(run), [])

        self.server.command("clear_scripts")
        page.select_tab(run, "Live Stream")
        page.select_tab(run, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        self.assertIsNone(page.text(run, "[data-testid=load-failure]"))

    def test_a_typed_pitch_the_retuning_cannot_serve_is_refused_in_the_bar_and_a_sane_one_plays(self):
        page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        page.button(run, "Eigener Wert").click()
        page.type_custom_hz(run, "0.001")
        harness.wait_until(lambda: run.driver.execute_script(
            "return localStorage.getItem('orvanta-lumirel-kammerton-custom')") == "0.001", "the typed value stored")

        # The value stays stored, so the start after it must be refused just the same.
        for attempt in ("typed", "after a restart"):
            with self.subTest(attempt):
                page.click(run, "[data-testid=library-row][data-track-id=lang]")
                harness.wait_until(lambda: page.text(run, "[data-testid=player-failure]") == "Invalid target pitch",
                                   "the refusal in the bar", shown=lambda: page.text(run, "[data-testid=player-bar]"))
                self.assertIsNone(player_time(run))
                self.assertEqual(run.call("get_ondemand_position"), {"ok": True, "value": "null"})
                os.kill(run.pid, 0)  # still there
                self.assertNotIn("[PitchShifter]", run.output())
            if attempt == "typed":
                run.quit()
                self.assertEqual(run.exit_status(), 0)
                run = page.open_page(self, "Mediathek")
                harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load again")
                self.assertEqual(page.custom_field(run).get_attribute("value"), "0.001")

        page.type_custom_hz(run, "436")
        harness.wait_until(lambda: run.driver.execute_script(
            "return localStorage.getItem('orvanta-lumirel-kammerton-custom')") == "436", "the sane value stored")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] >= 1, "the track to play",
                           shown=lambda: page.text(run, "[data-testid=player-bar]"))
        self.assertIsNone(page.text(run, "[data-testid=player-failure]"))
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: player_time(run) is None, "the time to go with the stop")

    def test_a_tuning_tone_refused_for_its_pitch_shows_why_and_the_stopped_track_shows_no_time(self):
        page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] >= 1, "the track to play")

        # A pitch the tone cannot sound; the stop rule has run before the refusal.
        page.button(run, "Eigener Wert").click()
        page.type_custom_hz(run, "1000")
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.text(run, "[role=alert]") == "Invalid Stimmton pitch", "the refusal in the row",
                           shown=lambda: page.toggle_value(run, "Stimmton  A4"))
        self.assertFalse(page.pressed(run, "Stimmton  A4"))
        harness.wait_until(lambda: player_time(run) is None, "the stopped track's time to go")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Langer Satz")
        self.assertEqual(run.call("get_ondemand_position"), {"ok": True, "value": "null"})

        # A tone that sounds stops the track just the same: no time stands frozen.
        page.type_custom_hz(run, "440")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] >= 1, "the track to play again")
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(run, "Stimmton  A4") == "440.0 Hz", "the tone to sound")
        harness.wait_until(lambda: player_time(run) is None, "the stopped track's time to go")
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(run, "Stimmton  A4") == "—", "the tone to stop")


    def test_the_bar_names_the_track_that_sounds_when_its_entry_is_removed_or_the_queue_cleared(self):
        # Told apart by their pitches: retuned from 428.7 Hz to 432 Hz, "eins" sounds at
        # 432 Hz, "zwei" at 443.1 Hz, "drei" at 418.3 Hz.
        rows = [page.catalogue_row("eins", "Anna Becker", "Erster Satz"),
                page.catalogue_row("zwei", "Bruno Keller", "Zweiter Satz"),
                page.catalogue_row("drei", "Clara Vogt", "Dritter Satz")]
        self.server.command("catalogue", rows=rows)
        for track_id, hz in (("eins", 428.7), ("zwei", 439.7), ("drei", 415.1)):
            self.server.command("track", path="/media/%s.flac" % track_id, hz=hz, seconds=60)
        sink = page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        page.button(run, "432 Hz").click()
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        for track_id in ("eins", "zwei", "drei"):
            page.click(run, "[data-testid=library-row][data-track-id=%s] [data-testid=add-to-queue]" % track_id)
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 3", "three queued")
        page.click(run, "[data-testid=library-row][data-track-id=eins]")
        harness.wait_until(lambda: player_time(run), "the first track to play")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)

        title = lambda: page.text(run, "[data-testid=player-title]")
        page.click(run, "[data-testid=queue-toggle]")
        harness.wait_until(lambda: len(page.texts(run, "[data-testid=queue-row]")) == 3, "the queue list")
        page.click(run, "[data-testid=queue-row] [data-testid=queue-remove]")
        harness.wait_until(lambda: len(page.texts(run, "[data-testid=queue-row]")) == 2, "the entry removed")
        at = player_time(run)
        harness.wait_until(lambda: (player_time(run) or (0, 0))[0] > at[0], "the time to go on",
                           shown=lambda: page.text(run, "[data-testid=player-bar]"))
        self.assertEqual(title(), "Erster Satz")
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
        self.assertEqual(title(), "Erster Satz")

        page.click(run, "[data-testid=queue-clear]")
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-empty]"), "the queue cleared")
        self.assertEqual(title(), "Erster Satz")
        self.assertIsNotNone(player_time(run))
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-bar]") is None, "the bar to go with the stop")
        harness.wait_until(lambda: not sink.inputs(), "silence after the stop")

    def test_a_track_whose_body_does_not_decode_shows_the_decoders_text(self):
        page.own_sink(self)
        self.server.command("script", match="/media/lang.flac", status=500, body="Internal Server Error: disk gone")
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: len(self.row_titles(run)) == 3, "the catalogue to load")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        page.wait_text(run, "[data-testid=player-failure]", "Decode: no audio in the file")
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Langer Satz")
        self.assertEqual(run.call("get_ondemand_position"), {"ok": True, "value": "null"})
        self.assertIn("[OnDemand] Playback ended: Decode: no audio in the file", run.stderr())

        # A track that decodes plays after it.
        page.click(run, "[data-testid=library-row][data-track-id=drei]")
        harness.wait_until(lambda: player_time(run), "the next track to play")
        self.assertIsNone(page.text(run, "[data-testid=player-failure]"))

if __name__ == "__main__":
    unittest.main()
