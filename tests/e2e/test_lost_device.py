"""A sound device lost while a source plays, in the real window: the sound server the
program plays into is killed by its PID (its device goes with it), and the window shows
the device's failure where the listener looks: the live view as a failed start ("Fehler: …", ▶), the
catalogue's and the own music's player bar in place of the time, with the queue kept on
the track. The text names the system that failed here: ALSA, never Windows. With the
server back, the same source plays again."""

import os
import unittest

import harness
import page
import test_page_dateien

ROWS = [page.catalogue_row("lang", "Bruno Keller", "Langer Satz")]


class LostDeviceTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()
        self.addCleanup(self.server.stop)
        self.server.command("live_config", password=page.PASSWORD)
        self.server.command("catalogue", rows=ROWS)
        self.server.command("track", path="/media/lang.flac", hz=428.7, seconds=60)
        self.server.write_radio_conf(self.profile, page.PASSWORD)
        self.sound = harness.OwnSoundServer(os.path.join(self.profile.root, "sound"))
        self.addCleanup(self.sound.stop)
        self.sound.start()
        self.profile.extra_env.update(self.sound.env())

    def lose_device(self, run):
        """Waits for the program's sound on the server, kills the server, and starts it
        again once the program has let go of its device."""
        harness.wait_until(self.sound.inputs, "the program's sound on the server")
        self.sound.kill()
        harness.wait_until(lambda: self.logged_failure(run), "the device's failure in the log")
        self.sound.start()

    def logged_failure(self, run):
        """The failure the program logged for the lost device, as the page must show it."""
        lines = [line for line in run.stderr().splitlines() + run.output().splitlines()
                 if line.startswith("[WASAPI] Device error (") or line.startswith("[WASAPI] Write error: ")]
        return lines[-1] if lines else None

    def test_each_source_shows_the_lost_device_and_plays_again(self):
        folder = test_page_dateien.make_folder(self.profile.root, {"Adagio in A": (444.0, 60)})
        run = page.open_page(self)

        # The live stream.
        page.click(run, "[data-testid=live-button]")
        harness.wait_until(lambda: page.live_status(run) == "Verbunden", "the stream to play")
        self.lose_device(run)
        status = harness.wait_until(lambda: page.live_status(run) if page.live_status(run).startswith("Fehler: ")
                                    else None, "the failure in the live view",
                                    shown=lambda: page.live_status(run))
        self.assertEqual(page.text(run, "[data-testid=live-button]"), "▶")
        self.assertIsNotNone(self.logged_failure(run))
        self.assertTrue(status.startswith("Fehler: Device error: ") or status.startswith("Fehler: Write error: "),
                        status)
        self.assertIn("ALSA returned an error: ", status)
        self.assertNotIn("Windows", status)
        self.assertTrue(self.server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"],
                        "the stream's connection closes")
        page.click(run, "[data-testid=live-button]")
        harness.wait_until(lambda: page.live_status(run) == "Verbunden", "the stream to play again")
        page.click(run, "[data-testid=live-button]")
        harness.wait_until(lambda: page.live_status(run) == "Bereit", "the stream to stop")

        # A catalogue track.
        page.select_tab(run, "Mediathek")
        harness.wait_until(lambda: page.texts(run, "[data-testid=library-row]"), "the catalogue")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")
        self.lose_device(run)
        failure = harness.wait_until(lambda: page.text(run, "[data-testid=player-failure]"), "the failure in the bar",
                                     shown=lambda: page.text(run, "[data-testid=player-bar]"))
        self.assertTrue(failure.startswith("Device error: ") or failure.startswith("Write error: "), failure)
        self.assertIn("ALSA returned an error: ", failure)
        self.assertIsNone(page.text(run, "[data-testid=player-time]"))
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Langer Satz")
        page.click(run, "[data-testid=library-row][data-track-id=lang]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play again")
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") is None, "the stop")

        # An own file.
        page.select_tab(run, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(folder)
        harness.wait_until(lambda: page.texts(run, "[data-testid=file-row]"), "the folder's file")
        adagio = os.path.join(folder, "Adagio in A.flac")
        page.click(run, '[data-testid=file-row][data-path="%s"]' % adagio)
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the file to play")
        self.lose_device(run)
        failure = harness.wait_until(lambda: page.text(run, "[data-testid=player-failure]"), "the failure in the bar",
                                     shown=lambda: page.text(run, "[data-testid=player-bar]"))
        self.assertTrue(failure.startswith("Device error: ") or failure.startswith("Write error: "), failure)
        self.assertEqual(page.text(run, "[data-testid=player-title]"), "Adagio in A")
        page.save_screenshot(run, "lost-device.png")
        page.click(run, '[data-testid=file-row][data-path="%s"]' % adagio)
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the file to play again")


if __name__ == "__main__":
    unittest.main()
