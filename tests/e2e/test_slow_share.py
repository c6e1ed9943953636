"""The own-music tab over a slow share: a folder on the tests' own file system
(tests/support/held_files_fs.py) where every read of one file takes a second, as on a
NAS over a slow line or a tired USB stick, so that its analysis keeps its page call open
for half a minute while the other calls come and go. "Alle analysieren" analyses every
row and the program lives.

The same module runs against a sanitizer build of the program (see README.md, "Under
AddressSanitizer"): its standard error must then hold no report."""

import os
import sys
import unittest

import harness
import page
from test_page_dateien import WATCH_STATUS, analysis_line, make_folder

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "support"))
from held_files_fs import Mount  # noqa: E402

# Sorted as the list shows them; the slow one comes second, so that analyses come after
# its long one as well as before it. 30 s of sound read in about twenty reads of a second.
FILES = {"Adagio in A": 444.0, "Bourrée": (432.0, 30), "Chaconne": 435.0, "Dolce": 438.0}
SLOW = "Bourrée.flac"
# Every read of the slow file takes this long.
SLOW_READ_SECONDS = 1.0
# Twenty reads of a second, a busy machine, a sanitizer build: generous.
ANALYSIS_TIMEOUT = 600


class SlowShareTest(harness.WindowTestCase):
    def test_analyse_all_over_a_share_with_one_slow_file_analyses_every_row_and_the_program_lives(self):
        source = make_folder(self.profile.root, FILES)
        expected = [analysis_line(os.path.join(source, name + ".flac"))[0] for name in sorted(FILES)]
        share = Mount(source, slow={SLOW: SLOW_READ_SECONDS})
        self.addCleanup(share.close)

        run = page.open_page(self, "Eigene Musik")
        page.click(run, "[data-testid=folder-button]")
        run.answer_folder_choice(str(share.path))
        harness.wait_until(lambda: len(page.texts(run, "[data-testid=file-row]")) == len(FILES),
                           "the share's files to be listed")

        run.driver.execute_script(WATCH_STATUS)
        page.click(run, "[data-testid=analyze-all]")
        closing = "%d analysiert" % len(FILES)
        harness.wait_until(lambda: closing in run.driver.execute_script("return window.__statuses"),
                           "every file to be analysed", timeout=ANALYSIS_TIMEOUT,
                           shown=lambda: (run.driver.execute_script("return window.__statuses"),
                                          harness.sanitizer_report(run.stderr())))
        self.assertEqual(page.texts(run, "[data-testid=file-row] [data-testid=row-analysis]"), expected)

        # The program lives on and answers.
        self.assertEqual(harness._read(run.status_file).strip(), "", "the program ended")
        self.assertTrue(run.call("get_tageston")["ok"])
        self.assertIsNone(harness.sanitizer_report(run.stderr()))


if __name__ == "__main__":
    unittest.main()
