"""The live-stream tab in the real window against the stand-in station: the stream
starts, the song of the now-playing feed appears and changes (a title with markup shows
as text), what reaches the sound device reads as the stream's 440 Hz, and a stop
returns the view to "Bereit". Where the sound device cannot be opened, ▶ shows the
device's failure instead of "Verbunden"."""

import os
import unittest

import harness
import page

PLAIN = {"artist": "Die Straßenmusikanten", "title": "Schöne Grüße aus Köln"}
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
        self.assertTrue(status.startswith("Fehler: Initialize error: "), status)
        self.assertIn('Cannot open "default"', status)
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "▶")
        self.assertIn("[WASAPI] Output thread error: " + status[len("Fehler: "):], run.stderr())
        # Nothing of the failed start goes on: its stream connection closes.
        self.assertTrue(self.server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"])


if __name__ == "__main__":
    unittest.main()
