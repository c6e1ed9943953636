"""The window shows nothing but the program's own page: navigations away, foreign
frames and new windows are refused, clicked links go to the link opener (whose scope
decides), and a page that is not the program's own gets no answer from the bridge."""

import json
import os
import unittest

import harness


class NavigationTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.outside = harness.OutsideServer()
        # A stand-in for the desktop's link handler: records what it was asked to open.
        self.opened_file = os.path.join(self.profile.root, "opened")
        opener = os.path.join(self.profile.dirs["bin"], "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> \"%s\"\n" % self.opened_file)
        os.chmod(opener, 0o755)

    def tearDown(self):
        self.outside.stop()
        super().tearDown()

    def opened(self):
        return harness._read(self.opened_file).splitlines()

    def wait_for_line(self, run, line):
        harness.wait_until(lambda: line in run.stderr().splitlines(), "the line " + repr(line))

    def test_navigations_away_foreign_frames_and_new_windows_are_refused(self):
        run = self.start()
        run.wait_for_page()
        run.listen("now-playing")
        driver = run.driver
        page = self.outside.origin + "/"
        # A data: frame that would send an event through the bridge if it ran.
        probe = {"event": "now-playing", "payload": json.dumps({"artist": "data frame", "title": "ran"})}
        data_frame = ("data:text/html,<script>webkit.messageHandlers.lumirel.postMessage({cmd:'automation:emit',"
                      "args:'%s'})</script>" % json.dumps(probe).replace("'", "\\'"))
        driver.execute_script(
            """const [outside, dataFrame] = arguments;
               for (const src of [outside + 'frame', dataFrame]) {
                 const frame = document.createElement('iframe');
                 frame.src = src;
                 document.body.appendChild(frame);
               }
               window.popup = window.open(outside + 'popup');
               location.href = outside + 'away';""", page, data_frame)
        self.wait_for_line(run, "[Shell] Navigation refused: " + page + "frame")
        self.wait_for_line(run, "[Shell] Navigation refused: " + data_frame[:200] + ("…" if len(data_frame) > 200 else ""))
        self.wait_for_line(run, "[Shell] Navigation refused: " + page + "away")

        self.assertEqual(driver.current_url, "lumirel://localhost/index.html")
        self.assertIsNone(driver.execute_script("return window.popup"))  # a script opens no window
        self.assertEqual(len(driver.window_handles), 1)
        self.assertTrue(run.call("get_tageston")["ok"])  # the page is alive and still ours
        self.assertEqual(self.outside.requests, [])
        self.assertEqual(run.events("now-playing"), [])  # the data frame's script never ran
        self.assertEqual(self.opened(), [])  # script navigations are not links

    def test_clicked_links_go_to_the_opener_whose_scope_decides(self):
        run = self.start()
        run.wait_for_page()
        driver = run.driver
        links = [("ftp://example.org/file", ""), ("https://example.org/a?b=c", ""),
                 ("mailto:hallo@example.org", ""), ("https://example.org/new", "_blank"),
                 ("lumirel://localhost/index.html", "_blank")]
        for i, (href, target) in enumerate(links):
            driver.execute_script(
                """const [href, target, i] = arguments;
                   const a = document.createElement('a');
                   a.id = 'link' + i; a.href = href; a.target = target; a.textContent = 'link ' + i;
                   a.style.display = 'block';
                   document.body.prepend(a);""", href, target, i)
            driver.find_element("id", "link%d" % i).click()
        harness.wait_until(lambda: len(self.opened()) == 3, "three links to be opened")
        self.wait_for_line(run, "[Shell] Not allowed to open url ftp://example.org/file")
        self.wait_for_line(run, "[Shell] New window refused: lumirel://localhost/index.html")
        self.assertEqual(self.opened(), ["https://example.org/a?b=c", "mailto:hallo@example.org",
                                         "https://example.org/new"])
        self.assertEqual(driver.current_url, "lumirel://localhost/index.html")
        self.assertEqual(len(driver.window_handles), 1)
        self.assertEqual(self.outside.requests, [])

    def test_a_page_that_is_not_ours_gets_no_answer_from_the_bridge(self):
        # Only a test build can let the window show an outside page at all.
        run = self.start(["--test-foreign-origin=" + self.outside.origin])
        run.wait_for_page()
        driver = run.driver
        driver.execute_script("location.href = arguments[0]", self.outside.origin + "/foreign")
        harness.wait_until(lambda: driver.current_url.startswith(self.outside.origin), "the outside page to load")
        answer = driver.execute_async_script("window.bridgeAnswer.then(arguments[0])")
        self.assertEqual(answer, "refused Call refused: the page is not the application's own")
        for command, args in [("plugin:event|listen", {"event": "now-playing", "handler": 1}),
                              ("plugin:opener|open_url", {"url": "https://example.org/"}),
                              ("automation:emit", {"event": "now-playing", "payload": "null"}),
                              ("automation:folder_choice", {"path": None})]:
            with self.subTest(command=command):
                self.assertEqual(run.call(command, args),
                                 {"ok": False, "value": "Call refused: the page is not the application's own"})
        self.assertEqual(self.opened(), [])

    def test_a_foreign_frame_inside_our_page_gets_no_answer_from_the_bridge(self):
        # The frame's page is let in by the test switch; the navigation policy, the first
        # wall, refuses such a frame in every other build.
        run = self.start(["--test-foreign-origin=" + self.outside.origin])
        run.wait_for_page()
        driver = run.driver
        driver.execute_script(
            """const frame = document.createElement('iframe');
               frame.id = 'foreign'; frame.src = arguments[0];
               document.body.appendChild(frame);""", self.outside.origin + "/frame")
        harness.wait_until(lambda: "/frame" in self.outside.requests, "the frame to load")
        driver.switch_to.frame(driver.find_element("id", "foreign"))
        try:
            harness.wait_until(lambda: driver.execute_script("return !!window.bridgeAnswer"), "the frame's script")
            answer = driver.execute_async_script("window.bridgeAnswer.then(arguments[0])")
            key = driver.execute_script("return window.__lumirelBridgeKey === undefined")
        finally:
            driver.switch_to.default_content()
        self.assertEqual(answer, "refused Call refused: the page is not the application's own")
        self.assertTrue(key)
        self.assertEqual(driver.current_url, "lumirel://localhost/index.html")
        self.assertTrue(run.call("get_tageston")["ok"])  # the page itself is answered as before


if __name__ == "__main__":
    unittest.main()
