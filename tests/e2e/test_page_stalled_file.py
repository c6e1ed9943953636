"""Own music on a medium whose reads do not return (a hard-mounted share whose server is
gone, a USB disk that retries), through the tests' own file system: a click on such a
file, the bar's stop and a click on a good file sound the good file; the file left alone
fails its play with the text the bar shows, also when it is not analysed yet (its
analysis gives up first); and the window closes with such a play in
flight without waiting for its read, which the kernel lets go only once the file system
answers."""

import json
import os
import subprocess
import sys
import threading
import unittest

import harness
import page

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from held_files_fs import Mount  # noqa: E402

NOT_ANSWERING = "Die Datei antwortet nicht: nach 5 s noch kein Ton"
# The window's close ends the program but for its thread in the held read: at once, and
# well within this (a step's own 90 s would also pass a close that waited for the
# session's end, which gave up on the whole process only after about 90 s here).
CLOSE_TIMEOUT = 30
# Both files as analysed, so that a click plays at once, as on a folder analysed before.
ANALYSIS = {"kammerton_hz": 444.0, "offset_cents": 15.7, "confidence": 0.9, "n_pitches": 40,
            "nearest_tuning": "Karajan-Stimmung (444 Hz)"}


def main_thread_ended(pid):
    """Whether the program has ended as far as it can: its first thread is gone (a
    zombie), though a thread of it may still sit in a read the kernel cannot break off."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


class StalledFileTest(harness.WindowTestCase):
    def rows(self, run):
        return page.texts(run, "[data-testid=file-row] [data-testid=row-title]")

    def held_reads_of(self, mount, name):
        return [line for line in mount.held_reads() if line.split(" ")[0] == name]

    def test_a_file_that_does_not_answer_holds_up_neither_the_stop_nor_the_next_file_nor_the_close(self):
        sink = page.own_sink(self)
        source = os.path.join(self.profile.root, "Freigabe")
        os.makedirs(source)
        for name in ("Gehalten", "Gut", "Neu"):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=444:duration=20:sample_rate=44100", "-ac", "2", "-c:a", "flac",
                            os.path.join(source, name + ".flac")], check=True, stdin=subprocess.DEVNULL,
                           timeout=harness.STEP_TIMEOUT)
        # Left before the program's runs end (the harness ends them after the test): a run
        # with a thread in a held read could not end before the reads are let go.
        with Mount(source, hold=["Gehalten.flac", "Neu.flac"]) as mount:
            held, good = (str(mount.path / (name + ".flac")) for name in ("Gehalten", "Gut"))
            first = page.open_page(self)
            page.js(first, "localStorage.setItem(arguments[0], arguments[1])", "orvanta-lumirel-analysis-cache",
                    json.dumps({held: ANALYSIS, good: ANALYSIS}))
            first.quit()
            self.assertEqual(first.exit_status(), 0)

            run = page.open_page(self, "Eigene Musik")
            page.button(run, "432 Hz").click()
            page.click(run, "[data-testid=folder-button]")
            run.answer_folder_choice(str(mount.path))
            harness.wait_until(lambda: self.rows(run) == ["Gehalten", "Gut", "Neu"], "the folder's files to be listed",
                               shown=lambda: self.rows(run))
            held_row, good_row, new_row = ('[data-testid=file-row][data-path="%s"]' % path
                                           for path in (held, good, str(mount.path / "Neu.flac")))

            # The held file, its stop, the good file: it sounds, retuned.
            page.click(run, held_row)
            harness.wait_until(lambda: self.held_reads_of(mount, "Gehalten.flac"), "the play to read the held file")
            page.click(run, "[data-testid=player-stop]")
            page.click(run, good_row)
            harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the good file to play",
                               shown=lambda: run.driver.execute_script(
                                   "return document.querySelector('[data-view=dateien]').innerText"))
            self.assertEqual(page.text(run, "[data-testid=player-title]"), "Gut")
            self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 432.0, delta=1.0)
            page.click(run, "[data-testid=player-stop]")
            harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") is None, "the stop")

            # Left alone, the held file's play fails with the text the bar shows.
            reads = len(self.held_reads_of(mount, "Gehalten.flac"))
            page.click(run, held_row)
            harness.wait_until(lambda: len(self.held_reads_of(mount, "Gehalten.flac")) > reads,
                               "the second play to read the held file")
            page.wait_text(run, "[data-testid=player-failure]", NOT_ANSWERING)
            self.assertEqual(page.text(run, "[data-testid=player-title]"), "Gehalten")
            self.assertEqual(sink.inputs(), [], "nothing plays")

            # A held file not analysed yet: the click's analysis gives up on the file,
            # then its play does, with the same text.
            page.click(run, new_row)
            harness.wait_until(lambda: self.held_reads_of(mount, "Neu.flac"), "the analysis to read the held file")
            harness.wait_until(lambda: page.text(run, "[data-testid=player-title]") == "Neu", "the bar to show it",
                               shown=lambda: page.text(run, "[data-testid=player-title]"))
            page.wait_text(run, "[data-testid=player-failure]", NOT_ANSWERING)
            self.assertEqual(sink.inputs(), [], "nothing plays")

            # The window closes with a play of it in flight: the program ends but for the
            # thread in the read, and finishes once the file system lets the read go.
            reads = len(self.held_reads_of(mount, "Gehalten.flac"))
            page.click(run, held_row)
            harness.wait_until(lambda: len(self.held_reads_of(mount, "Gehalten.flac")) > reads,
                               "the third play to read the held file")
            # The session's end waits for the whole process, which the held read keeps:
            # it runs on a thread of its own, and is waited for once the read is let go.
            pid = run.pid
            quitting = threading.Thread(target=run.quit)
            quitting.start()
            harness.wait_until(lambda: main_thread_ended(pid), "the program to end at its window's close",
                               timeout=CLOSE_TIMEOUT)
            mount.release()
            quitting.join(harness.STEP_TIMEOUT)
            self.assertFalse(quitting.is_alive(), "the session ends once the read is let go")
            self.assertEqual(run.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
