"""The page's layout in the real 480 × 720 window: with the player bar shown over a long
catalogue the page fits the window and only the list scrolls (the header stays in view);
the "+" tooltip of the last column lies whole inside the window. The player bar keeps
one height whatever it shows (no time yet, time and seek line, a long failure), so the
list below it does not move; with the bar shown the queue has room for more than two
rows, and after a restart its current row is in view."""

import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains

import harness
import page

ROWS = [page.catalogue_row("t%02d" % i, "Künstlerin %d" % i, "Stück Nummer %d" % i) for i in range(60)]

# What overflows where: the window's own scroll box, the page's root and the list.
SIZES = """
const root = document.getElementById('root').firstElementChild;
const list = document.querySelector('[data-testid=library-list]');
const header = document.querySelector('header');
return {window: innerHeight, document: document.documentElement.scrollHeight,
        root: [root.scrollHeight, root.clientHeight], list: [list.scrollHeight, list.clientHeight],
        header: header.getBoundingClientRect().top,
        bar: document.querySelector('[data-testid=player-bar]').getBoundingClientRect().bottom};
"""


class LayoutTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()
        self.addCleanup(self.server.stop)
        self.server.command("catalogue", rows=ROWS)
        self.server.command("track", path="/media/t00.flac", hz=428.7, seconds=60)
        self.server.write_radio_conf(self.profile, page.PASSWORD)

    def test_with_the_player_bar_the_page_fits_the_window_and_the_tooltip_lies_inside_it(self):
        page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: (page.text(run, "[data-testid=counter]") or "").startswith("60 Titel "), "the catalogue")
        page.click(run, "[data-testid=library-row][data-track-id=t00]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")

        sizes = page.js(run, SIZES)
        self.assertEqual(sizes["window"], 720)
        self.assertLessEqual(sizes["document"], sizes["window"], sizes)
        self.assertLessEqual(sizes["root"][0], sizes["root"][1], sizes)
        self.assertGreater(sizes["list"][0], sizes["list"][1], "the list scrolls: %s" % sizes)
        self.assertEqual(sizes["header"], 0)
        self.assertLess(sizes["bar"], sizes["window"])

        # The list scrolls to its last row (always made: the list makes only the rows near
        # sight, and its first and last); the page stays where it is.
        last = run.driver.find_element("css selector", "[data-testid=library-row][data-track-id=t59]")
        page.js(run, "arguments[0].scrollIntoView({block: 'end'})", last)
        harness.wait_until(lambda: page.js(run, "return document.querySelector('[data-testid=library-list]')"
                                                ".scrollTop") > 0, "the list to scroll")
        self.assertEqual(page.js(run, SIZES)["header"], 0)

        add = last.find_element("css selector", "[data-testid=add-to-queue]")
        ActionChains(run.driver).move_to_element(add).perform()
        tip = harness.wait_until(lambda: page.js(run, """
            const t = document.querySelector('[data-testid=tooltip]');
            if (!t || getComputedStyle(t).visibility !== 'visible') return null;
            const r = t.getBoundingClientRect();
            return {text: t.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
                    width: innerWidth, height: innerHeight};"""), "the tooltip")
        self.assertEqual(tip["text"], "Zur Warteschlange")
        self.assertGreaterEqual(tip["left"], 0, tip)
        self.assertLessEqual(tip["right"], tip["width"], tip)
        self.assertGreaterEqual(tip["top"], 0, tip)
        self.assertLessEqual(tip["bottom"], tip["height"], tip)
        page.save_screenshot(run, "tooltip.png")

    def test_the_player_bar_keeps_one_height_whatever_it_shows(self):
        for row in ROWS[:3]:
            self.server.command("track", path="/media/%s.flac" % row["track_id"], hz=428.7, seconds=60)
        page.own_sink(self)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: (page.text(run, "[data-testid=counter]") or "").startswith("60 Titel "), "the catalogue")
        heights = {}
        page.click(run, "[data-testid=library-row][data-track-id=t01]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")
        self.assertTrue(run.driver.find_elements("css selector", "[data-testid=seek-line]"))
        heights["playing"] = page.js(run, BAR)
        page.click(run, "[data-testid=player-stop]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]") is None, "the time to go")
        heights["stopped"] = page.js(run, BAR)
        run.quit()

        # After a restart the bar names the queue's track, with no time yet.
        again = page.open_page(self, "Mediathek")
        page.wait_text(again, "[data-testid=player-title]", "Stück Nummer 1")
        harness.wait_until(lambda: (page.text(again, "[data-testid=counter]") or "").startswith("60 Titel "), "the catalogue")
        heights["restarted"] = page.js(again, BAR)
        again.quit()

        # A failure longer than the bar's width: a socket where no sound server listens.
        self.profile.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(self.profile.root, "no-sound-server")
        failing = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: (page.text(failing, "[data-testid=counter]") or "").startswith("60 Titel "), "the catalogue")
        page.click(failing, "[data-testid=library-row][data-track-id=t02]")
        failure = harness.wait_until(lambda: page.text(failing, "[data-testid=player-failure]"), "the failure")
        heights["failed"] = page.js(failing, BAR)

        self.assertEqual(len({(shown["bar"], shown["list"]) for shown in heights.values()}), 1, heights)
        self.assertLessEqual(heights["playing"]["bar"], 66, heights)
        # Cut to the bar's height; the whole text shows under the pointer.
        self.assertEqual(page.js(failing, "return document.querySelector('[data-testid=player-failure]')"
                                          ".dataset.tooltip"), failure)

    def test_with_the_bar_shown_the_queue_has_room_and_its_current_row_is_in_view_after_a_restart(self):
        page.own_sink(self)
        for row in ROWS[:12]:
            self.server.command("track", path="/media/%s.flac" % row["track_id"], hz=428.7, seconds=60)
        run = page.open_page(self, "Mediathek")
        harness.wait_until(lambda: (page.text(run, "[data-testid=counter]") or "").startswith("60 Titel "), "the catalogue")
        for row in ROWS[:12]:
            # Pressed from the page: most of the rows lie below the list's fold, and the
            # list makes a row only once it comes near sight, so it scrolls on until then.
            harness.wait_until(lambda: page.js(run, ADD_OR_SCROLL, row["track_id"]), "the row of " + row["track_id"])
        harness.wait_until(lambda: page.text(run, "[data-testid=queue-toggle]") == "☰ 12", "twelve queued")
        page.click(run, "[data-testid=library-row][data-track-id=t09]")
        harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")
        run.quit()

        again = page.open_page(self, "Mediathek")
        page.wait_text(again, "[data-testid=player-title]", "Stück Nummer 9")
        page.click(again, "[data-testid=queue-toggle]")
        # The queue makes the rows near sight only: its current one among them.
        harness.wait_until(lambda: page.text(again, "[data-testid=queue-row][aria-current=true]"), "the queue's current row")
        shown = harness.wait_until(lambda: page.js(again, QUEUE), "the queue's sizes")
        self.assertGreaterEqual(shown["area"][1] - shown["area"][0], 3 * shown["row"], shown)
        self.assertGreaterEqual(shown["current"][0], shown["area"][0], shown)
        self.assertLessEqual(shown["current"][1], shown["area"][1], shown)
        # The page itself stays where it is.
        self.assertEqual(shown["header"], 0)


# Presses the "+" of the catalogue row of track arguments[0] where the list has made it,
# else scrolls the list on by a few rows and answers false.
ADD_OR_SCROLL = """
const add = document.querySelector(`[data-testid=library-row][data-track-id="${arguments[0]}"] [data-testid=add-to-queue]`);
if (add !== null) { add.click(); return true; }
document.querySelector('[data-testid=library-list]').scrollTop += 150;
return false;
"""

# The bar's height and where the list below it starts.
BAR = """
const bar = document.querySelector('[data-testid=player-bar]').getBoundingClientRect();
return {bar: bar.height, list: document.querySelector('[data-testid=library-list]').getBoundingClientRect().top};
"""

# The queue's scrolling area, its current row (top and bottom) and one row's height.
QUEUE = """
const area = document.querySelector('[data-testid=queue-list]').firstElementChild.getBoundingClientRect();
const current = document.querySelector('[data-testid=queue-row][aria-current=true]').getBoundingClientRect();
return {area: [area.top, area.bottom], current: [current.top, current.bottom], row: current.height,
        header: document.querySelector('header').getBoundingClientRect().top};
"""


if __name__ == "__main__":
    unittest.main()
