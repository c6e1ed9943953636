"""The page against a station: the live view's play button runs play_stream with the
settings read from radio.conf when it is needed, and the song of the now-playing feed
reaches the page as an event; without radio.conf only the station's commands fail,
naming the file."""

import json
import os
import unittest

import harness

PASSWORD = "Stream-Passwort-ß42"
SONG = {"artist": "Die Straßenmusikanten", "title": "Schöne Grüße aus Köln"}


def now_playing(song):
    return json.dumps({"pub": {"channel": "station:orvanta_lumirel",
                               "data": {"np": {"now_playing": {"song": song}}}}}, ensure_ascii=False)


class StationTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()

    def tearDown(self):
        super().tearDown()
        self.server.stop()

    def press_play(self, run):
        run.driver.find_element("xpath", "//button[normalize-space()='▶' or normalize-space()='❚❚']").click()

    def status(self, run):
        return run.driver.execute_script("const s = document.querySelector('[role=status]'); return s && s.textContent")

    def test_without_radio_conf_only_the_station_commands_fail_naming_the_file(self):
        run = self.start()
        run.wait_for_page()
        self.press_play(run)
        path = os.path.join(self.profile.dirs["config"], "orvanta-lumirel", "radio.conf")
        expected = "Fehler: Radio settings: cannot read %s: No such file or directory" % path
        harness.wait_until(lambda: self.status(run) == expected, "the live view to show the failure")
        answer = run.call("fetch_ondemand_library")
        self.assertEqual(answer, {"ok": False, "value": expected[len("Fehler: "):]})
        self.assertTrue(run.call("get_tageston")["ok"])

        # Once the file exists, the next station command reads it.
        self.server.command("live_config", password=PASSWORD)
        self.server.write_radio_conf(self.profile, PASSWORD)
        self.assertEqual(run.call("fetch_ondemand_library"), {"ok": True, "value": "[]"})

    def test_the_live_view_plays_and_shows_the_song_of_the_feed(self):
        # A play answers only once the sound device has opened: it needs a sink.
        sink = harness.SoundSink()
        self.addCleanup(sink.remove)
        self.profile.extra_env.update(sink.env())
        self.server.command("live_config", password=PASSWORD)
        self.server.command("nowplaying_scripts", scripts=[{"steps": [{"text": now_playing(SONG)}, {"hold": True}]}])
        self.server.write_radio_conf(self.profile, PASSWORD)
        run = self.start()
        run.wait_for_page()
        self.press_play(run)
        harness.wait_until(lambda: self.status(run) == "Verbunden", "the stream to play")
        harness.wait_until(lambda: SONG["title"] in run.driver.page_source and SONG["artist"] in run.driver.page_source,
                           "the song to be shown")
        self.press_play(run)
        harness.wait_until(lambda: self.status(run) == "Bereit", "the stream to stop")
        self.assertNotIn(PASSWORD, run.stderr())


if __name__ == "__main__":
    unittest.main()
