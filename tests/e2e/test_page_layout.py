"""The page's layout in the real 480 × 720 window: with the player bar shown over a long
catalogue the page fits the window and only the list scrolls (the header stays in view);
the "+" tooltip of the last column lies whole inside the window."""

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


if __name__ == "__main__":
    unittest.main()
