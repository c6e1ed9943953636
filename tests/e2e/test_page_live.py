"""The live-stream tab in the real window against the stand-in station: the stream
starts, the song of the now-playing feed appears and changes (a title with markup shows
as text), what reaches the sound device reads as the stream's 440 Hz, and a stop
returns the view to "Bereit". Where the sound device cannot be opened, ▶ shows the
device's failure (in ALSA's words) instead of "Verbunden". The view shows what sounds
whenever it is shown: a stream that plays on while another tab is shown, with its
stop; "Bereit" with ▶ once the tuning tone, a catalogue track or the station's end of
the stream has stopped it. A start that fails ends its now-playing feed too."""

import os
import unittest

import harness
import page

PLAIN = {"artist": "Die Straßenmusikanten", "title": "Schöne Grüße aus Köln"}
OTHER = {"artist": "Clara Vogt", "title": "Abendlied"}
# A title that would add elements (and run a handler) if it were taken as markup.
MARKUP = {"artist": "<i>Ensemble</i> & Co", "title": "<b>Fett</b> <img src=x onerror=\"window.__ran=1\"> & Söhne"}


class LiveStreamTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()
        self.addCleanup(self.server.stop)

    def test_stream_plays_at_440_shows_the_changing_song_as_text_and_stops(self):
        sink = page.own_sink(self)
        self.server.command("live_config", password=page.PASSWORD)
        # The two songs take turns for as long as the test runs, so each is seen to
        # follow the other whatever the machine's pace.
        steps = []
        for _ in range(200):
            steps += [{"text": page.now_playing(PLAIN)}, {"wait_ms": 1500},
                      {"text": page.now_playing(MARKUP)}, {"wait_ms": 1500}]
        self.server.command("nowplaying_scripts", scripts=[{"steps": steps + [{"hold": True}]}])
        self.server.write_radio_conf(self.profile, page.PASSWORD)

        run = self.start()
        run.wait_for_page()
        self.assertEqual(page.live_status(run), "Bereit")
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "▶")
        self.assertEqual(page.text(run, "[data-testid=from-server]"), "Fertig gestimmt vom Server")

        page.click(run, "[data-testid=live-button]")
        harness.wait_until(lambda: page.live_status(run) == "Verbunden", "the stream to play")
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "❚❚")

        def shown():
            return (page.text(run, "[data-testid=song-title]"), page.text(run, "[data-testid=song-artist]"))
        first = harness.wait_until(lambda: shown() if shown()[0] else None, "a song to be shown")
        self.assertIn(first, [(PLAIN["title"], PLAIN["artist"]), (MARKUP["title"], MARKUP["artist"])])
        harness.wait_until(lambda: shown()[0] and shown() != first, "the song to change")
        harness.wait_until(lambda: shown() == (MARKUP["title"], MARKUP["artist"]), "the title with markup")
        self.assertEqual(run.driver.execute_script(
            "return document.querySelectorAll('[data-view=stream] b, [data-view=stream] i, "
            "[data-view=stream] img').length"), 0)
        self.assertIsNone(run.driver.execute_script("return window.__ran ?? null"))

        self.assertAlmostEqual(page.record_pitch(sink), 440.0, delta=1.0)
        harness.wait_until(lambda: shown() == (PLAIN["title"], PLAIN["artist"]), "the plain song for the picture")
        page.save_screenshot(run, "live-stream.png")

        page.click(run, "[data-testid=live-button]")
        harness.wait_until(lambda: page.live_status(run) == "Bereit", "the stream to stop")
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "▶")
        self.assertEqual(page.text(run, "[data-testid=from-server]"), "Fertig gestimmt vom Server")
        self.assertTrue(self.server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"])

    def test_a_sound_device_that_cannot_be_opened_shows_the_failure(self):
        # No sound server listens here and there is no card: ALSA's default device
        # cannot be opened.
        self.profile.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(self.profile.root, "no-sound-server")
        self.server.command("live_config", password=page.PASSWORD)
        self.server.write_radio_conf(self.profile, page.PASSWORD)

        run = self.start()
        run.wait_for_page()
        page.click(run, "[data-testid=live-button]")
        def answered():
            shown = page.live_status(run)
            return shown if shown.startswith("Fehler") or shown == "Verbunden" else None
        status = harness.wait_until(answered, "the start to answer", shown=lambda: page.live_status(run))
        self.assertTrue(status.startswith("Fehler: Initialize error: ALSA returned an error: "), status)
        self.assertIn('Cannot open "default"', status)
        self.assertNotIn("Windows", status)
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "▶")
        self.assertIn("[WASAPI] Output thread error: " + status[len("Fehler: "):], run.stderr())
        # Nothing of the failed start goes on: its stream connection closes.
        self.assertTrue(self.server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"])


    def songs_in_turn(self, *songs, seconds=1.5):
        """A feed that names the songs in turn for as long as the test runs."""
        steps = []
        for _ in range(200):
            for song in songs:
                steps += [{"text": page.now_playing(song)}, {"wait_ms": int(seconds * 1000)}]
        self.server.command("nowplaying_scripts", scripts=[{"steps": steps + [{"hold": True}]}])

    def shown(self, run):
        """The live view as the listener sees it: status, button, and the song or the
        line below the button."""
        return (page.live_status(run), page.text(run, "[data-testid=live-button]"),
                page.text(run, "[data-testid=song-title]") or page.text(run, "[data-testid=from-server]"))

    def wait_shown(self, run, status, label, below=None, what="the live view"):
        return harness.wait_until(
            lambda: self.shown(run)[:2] == (status, label) and (below is None or self.shown(run)[2] == below),
            "%s to show %s %s" % (what, status, label), shown=lambda: self.shown(run))

    def stream_stopped(self):
        return self.server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"]

    def test_a_tuning_tone_stops_the_stream_and_the_view_shows_it_at_once(self):
        sink = page.own_sink(self)
        self.server.command("live_config", password=page.PASSWORD)
        self.songs_in_turn(PLAIN)
        self.server.write_radio_conf(self.profile, page.PASSWORD)
        run = page.open_page(self)
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚", PLAIN["title"])

        # The tone stops the stream: the view, shown all along, says "Bereit" over it.
        page.button(run, "Stimmton  A4").click()
        self.wait_shown(run, "Bereit", "▶", "Fertig gestimmt vom Server", "the view over the tuning tone")
        self.assertTrue(self.stream_stopped(), "the stream's connection closes")
        tone = float(page.text(run, "[data-testid=tageston-hz]"))
        self.assertAlmostEqual(page.record_pitch(sink), tone, delta=1.0)
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(run, "Stimmton  A4") == "—", "the tone to stop")
        harness.wait_until(lambda: not sink.inputs(), "silence after the tone")
        self.assertEqual(self.shown(run)[:2], ("Bereit", "▶"))

        # One press plays.
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚")
        self.assertAlmostEqual(page.record_pitch(sink), 440.0, delta=1.0)

    def test_shown_again_the_view_shows_the_stream_that_plays_on_or_the_one_a_catalogue_track_stopped(self):
        sink = page.own_sink(self)
        self.server.command("live_config", password=page.PASSWORD)
        self.songs_in_turn(PLAIN, OTHER)
        self.server.command("catalogue", rows=[page.catalogue_row("lang", "Bruno Keller", "Langer Satz")])
        self.server.command("track", path="/media/lang.flac", hz=428.7, seconds=60)
        self.server.write_radio_conf(self.profile, page.PASSWORD)
        run = page.open_page(self)
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚")
        stream_input = harness.wait_until(sink.inputs, "the stream on the sink")

        # Another tab and back: the stream plays on, unchanged, and the view says so,
        # with the song on air now.
        page.select_tab(run, "Mediathek")
        harness.wait_until(lambda: page.texts(run, "[data-testid=library-row]"), "the catalogue")
        page.select_tab(run, "Live Stream")
        self.wait_shown(run, "Verbunden", "❚❚", what="the live view shown again")
        harness.wait_until(lambda: self.shown(run)[2] in (PLAIN["title"], OTHER["title"]), "the song on air",
                           shown=lambda: self.shown(run))
        self.assertEqual(sink.inputs(), stream_input)
        self.assertAlmostEqual(page.record_pitch(sink), 440.0, delta=1.0)

        # A catalogue track stops the stream while the view is not shown.
        page.select_tab(run, "Mediathek")
        harness.wait_until(lambda: page.texts(run, "[data-testid=library-row]"), "the catalogue")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")
        self.assertTrue(self.stream_stopped(), "the stream's connection closes")
        page.select_tab(run, "Live Stream")
        self.wait_shown(run, "Bereit", "▶", "Fertig gestimmt vom Server")
        # Only the track sounds: the catalogue's pitch retuned to the tone of the day.
        tone = float(page.text(run, "[data-testid=tageston-hz]"))
        self.assertAlmostEqual(page.record_pitch(sink), tone, delta=1.0)

        # One press plays the stream in place of the track; a second one pauses it.
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚")
        self.assertAlmostEqual(page.record_pitch(sink), 440.0, delta=1.0)
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Bereit", "▶")
        self.assertTrue(self.stream_stopped(), "the stream's connection closes")
        harness.wait_until(lambda: not sink.inputs(), "silence after the pause")

    def test_a_stream_the_station_ends_shows_bereit_once_it_has_played_out(self):
        sink = page.own_sink(self)
        self.server.command("live_config", password=page.PASSWORD)
        # The body ends after about 12 s of music: the first burst, then the paced rest.
        self.server.command("live_faults", faults=[{"short_bytes": 600 * 1024}])
        self.songs_in_turn(PLAIN)
        self.server.write_radio_conf(self.profile, page.PASSWORD)
        run = page.open_page(self)
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚")
        harness.wait_until(sink.inputs, "the stream on the sink")
        self.wait_shown(run, "Bereit", "▶", "Fertig gestimmt vom Server", "the view after the stream's end")
        # What was buffered has played out by then, and the feed has ended with it.
        harness.wait_until(lambda: not sink.inputs(), "silence after the stream's end")
        self.assertTrue(self.server.command("nowplaying_wait", field="open", at_most=0, timeout_ms=60000)["reached"])
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Verbunden", "❚❚")

    def test_a_start_that_fails_ends_its_now_playing_feed(self):
        page.own_sink(self)
        self.server.command("live_config", password=page.PASSWORD)
        # The station's head comes late, so the feed begun with the start has connected.
        self.server.command("live_faults", faults=[{"head_delay_ms": 3000, "status": 503}])
        self.songs_in_turn(PLAIN)
        self.server.write_radio_conf(self.profile, page.PASSWORD)
        run = page.open_page(self)
        page.click(run, "[data-testid=live-button]")
        self.wait_shown(run, "Fehler: Stream returned 503 Service Unavailable", "▶")
        harness.wait_until(lambda: "[Metadata] Stopped" in run.output(), "the feed of the failed start to stop",
                           shown=lambda: run.output()[-2000:])
        self.assertTrue(self.server.command("nowplaying_wait", field="open", at_most=0, timeout_ms=60000)["reached"])


if __name__ == "__main__":
    unittest.main()
