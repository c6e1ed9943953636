"""The window shows nothing but the program's own page: navigations away, foreign
frames and new windows are refused, clicked links go to the link opener (whose scope
decides), a page that is not the program's own gets no answer from the bridge, and the
page's policy runs no script but its own files (an injected inline script or handler
does not run), while fonts, styles, calls and events work under it."""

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
               window.__violations = [];
               document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
               for (const src of [outside + 'frame', dataFrame]) {
                 const frame = document.createElement('iframe');
                 frame.src = src;
                 document.body.appendChild(frame);
               }
               window.popup = window.open(outside + 'popup');
               location.href = outside + 'away';""", page, data_frame)
        self.wait_for_line(run, "[Shell] Navigation refused: " + page + "away")
        # The page's policy refuses every frame before the navigation policy sees it.
        harness.wait_until(lambda: driver.execute_script("return window.__violations") == ["frame-src", "frame-src"],
                           "the policy to refuse both frames",
                           shown=lambda: driver.execute_script("return window.__violations"))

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

    def test_no_frame_enters_our_page_and_a_call_without_the_key_gets_no_answer(self):
        # Even where the test switch lets the outside origin through the navigation
        # policy, the page's policy admits no frame, ours or another's; and a caller
        # without the key the top frame got (as a frame would be) is refused.
        run = self.start(["--test-foreign-origin=" + self.outside.origin])
        run.wait_for_page()
        driver = run.driver
        driver.execute_script(
            """window.__violations = [];
               document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
               for (const src of [arguments[0], '/index.html']) {
                 const frame = document.createElement('iframe');
                 frame.src = src;
                 document.body.appendChild(frame);
               }""", self.outside.origin + "/frame")
        harness.wait_until(lambda: driver.execute_script("return window.__violations") == ["frame-src", "frame-src"],
                           "the policy to refuse both frames",
                           shown=lambda: driver.execute_script("return window.__violations"))
        self.assertEqual(self.outside.requests, [])
        self.assertEqual(driver.execute_script("return window.frames.length"), 2)
        self.assertEqual(driver.execute_script(
            "return [...document.querySelectorAll('iframe')].map((f) => f.contentWindow.__lumirelBridgeKey === undefined)"),
            [True, True])

        for key in (None, "0" * 32):
            with self.subTest(key=key):
                answer = driver.execute_async_script(
                    """const [key, done] = arguments;
                       window.webkit.messageHandlers.lumirel.postMessage({cmd: 'get_tageston', args: '{}', key}).then(
                         (a) => done('answer ' + a), (e) => done('refused ' + (e.message || e)));""", key)
                self.assertEqual(answer, "refused Call refused: the page is not the application's own")
        self.assertEqual(driver.current_url, "lumirel://localhost/index.html")
        self.assertTrue(run.call("get_tageston")["ok"])  # the page itself is answered as before

    def test_an_injected_inline_script_does_not_run_and_the_page_works_under_its_policy(self):
        run = self.start()
        run.wait_for_page()
        run.listen("now-playing")
        driver = run.driver
        # What a station's text would become if the rows' escaping ever failed: markup
        # with an inline script and an inline handler, each of which would fetch the
        # bridge's key.
        driver.execute_script(
            """window.__violations = [];
               document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
               const script = document.createElement('script');
               script.textContent = 'window.__stolen = window.__lumirelBridgeKey;';
               document.body.appendChild(script);
               const row = document.createElement('div');
               row.innerHTML = '<img src="/no-such-picture.png" onerror="window.__stolen = window.__lumirelBridgeKey">';
               document.body.appendChild(row);""")
        harness.wait_until(lambda: len(driver.execute_script("return window.__violations")) >= 2,
                           "the policy to refuse both", shown=lambda: driver.execute_script("return window.__violations"))
        self.assertIsNone(driver.execute_script("return window.__stolen === undefined ? null : 'ran'"))
        self.assertTrue(all(d.startswith("script-src") for d in driver.execute_script("return window.__violations")))
        policy = driver.execute_async_script(
            "fetch('/').then((r) => arguments[0](r.headers.get('content-security-policy')), (e) => arguments[0](String(e)))")
        self.assertEqual(policy, "script-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'")

        # The page's own scripts, its styles and its embedded faces work; so do its calls
        # and the events the program sends it.
        self.assertTrue(run.call("get_tageston")["ok"])
        harness.wait_until(lambda: driver.execute_script("return document.querySelector('[data-testid=tageston-hz]')"),
                           "the tone of the day on the page")
        self.assertEqual(driver.execute_script("return getComputedStyle(document.body).backgroundColor"),
                         "rgb(10, 12, 15)")
        faces = driver.execute_async_script(
            """document.fonts.load('300 16px "Cormorant Garamond"').then(
                 (faces) => arguments[0](faces.map((f) => f.status)), (e) => arguments[0](String(e)))""")
        self.assertEqual(faces, ["loaded"])
        song = {"artist": "Aurora", "title": "Lichtung"}
        self.assertEqual(run.call("automation:emit", {"event": "now-playing", "payload": json.dumps(song)}),
                         {"ok": True, "value": "null"})
        harness.wait_until(lambda: run.events("now-playing") == [song], "the event to reach the page")


if __name__ == "__main__":
    unittest.main()
