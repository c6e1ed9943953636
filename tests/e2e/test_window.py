"""The window: its title and size, the page served from the program's own scheme, one
command through the bridge, an event from a worker thread into the page, the folder
choice's dialog, the page painted with GL compositing on and off."""

import json
import os
import unittest
import wave

import harness


class WindowTest(harness.WindowTestCase):
    def test_window_opens_with_its_title_and_size_and_keeps_its_minimum(self):
        run = self.start()
        driver = run.driver
        self.assertEqual(driver.title, "Orvanta Lumirel")
        self.assertEqual(driver.current_url, "lumirel://localhost/index.html")
        self.assertEqual(driver.get_window_size(), {"width": 480, "height": 720})
        self.assertEqual(driver.execute_script("return [innerWidth, innerHeight]"), [480, 720])

        driver.set_window_size(300, 300)
        size = driver.get_window_size()
        self.assertGreaterEqual(size["width"], 400)
        self.assertGreaterEqual(size["height"], 600)
        driver.set_window_size(1000, 900)  # no maximum
        self.assertEqual(driver.get_window_size(), {"width": 1000, "height": 900})

    def test_the_page_is_painted_with_compositing_on_and_off_as_the_listener_chose(self):
        for choice in ["off", "on"]:
            with self.subTest(choice=choice):
                run = self.start_direct(env_changes={"LUMIREL_COMPOSITING": choice})
                x11 = harness.X11(self.profile.display)
                try:
                    # The page's green (the header's "Orvanta") is on the screen.
                    harness.wait_until(
                        lambda: any(x11.shows_colour(w, (0x7c, 0xa8, 0x82)) for w in x11.find("Orvanta Lumirel")),
                        "the page to be painted", interval=0.2)
                finally:
                    x11.close()
                self.assertIn("[Shell] Accelerated compositing %s: LUMIREL_COMPOSITING=%s\n" % (choice, choice),
                              run.stdout())
                run.kill_program()
                run.exit_status()

    def test_page_answers_commands_through_the_bridge(self):
        run = self.start()
        run.wait_for_page()
        info = json.loads(run.call("get_tageston")["value"])
        self.assertIsInstance(info["hz"], float)
        self.assertRegex(info["date"], r"^\d{4}-\d{2}-\d{2}$")

        cases = [
            ("get_tageston", {}, True, None),
            ("Get_Tageston", {}, False, "Command Get_Tageston not found"),
            ("plugin:process|exit", {}, False, "Command plugin:process|exit not allowed by ACL"),
            ("plugin:window|title", {}, False, "Command plugin:window|title is not supported"),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, False,
             "Not allowed to open url file:///etc/passwd"),
        ]
        for command, args, ok, text in cases:
            with self.subTest(command=command):
                answer = run.call(command, args)
                self.assertEqual(answer["ok"], ok, answer)
                if ok:
                    self.assertEqual(json.loads(answer["value"])["date"], info["date"])
                else:
                    self.assertEqual(answer["value"], text)

    def test_every_page_file_comes_from_the_scheme_with_its_bytes_and_type(self):
        run = self.start()
        run.wait_for_page()
        files = harness.dist_files()
        self.assertIn("/index.html", files)
        fetched = run.driver.execute_async_script(
            """const [keys, done] = arguments;
               const hex = (b) => [...new Uint8Array(b)].map(x => x.toString(16).padStart(2, '0')).join('');
               Promise.all(keys.map(async (key) => {
                 const r = await fetch(key);
                 const body = await r.arrayBuffer();
                 return [key, r.status, r.headers.get('content-type'), hex(await crypto.subtle.digest('SHA-256', body))];
               })).then(done, (e) => done(String(e)));""",
            sorted(files) + ["/missing.js", "/"])
        by_key = {key: (status, kind, digest) for key, status, kind, digest in fetched}
        for key, data in files.items():
            with self.subTest(key=key):
                status, kind, digest = by_key[key]
                self.assertEqual(status, 200)
                self.assertEqual(digest, harness.sha256_hex(data))
                if key.endswith(".js"):
                    self.assertEqual(kind, "text/javascript")
                if key.endswith(".html"):
                    self.assertEqual(kind, "text/html")
        self.assertEqual(by_key["/missing.js"][0], 404)
        self.assertEqual(by_key["/"][2], harness.sha256_hex(files["/index.html"]))

    def test_an_event_from_a_worker_thread_reaches_the_page(self):
        run = self.start()
        run.wait_for_page()
        run.listen("now-playing")
        run.listen("other-event")
        songs = [{"artist": "Zoë <b>&amp;</b>", "title": "Grüße – \"live\" ${x}'); alert('x"},
                 {"artist": "B", "title": "\u2028\u0000 zwei"}]
        for song in songs:
            answer = run.call("automation:emit", {"event": "now-playing", "payload": json.dumps(song)})
            self.assertEqual(answer, {"ok": True, "value": "null"})
        harness.wait_until(lambda: len(run.events("now-playing")) == 2, "both events to reach the page")
        self.assertEqual(run.events("now-playing"), songs)  # as data, byte for byte, in order
        self.assertEqual(run.events("other-event"), [])
        self.assertEqual(run.call("automation:emit", {"event": "now-playing", "payload": "{not json"}),
                         {"ok": False, "value": "event payload is not JSON"})

    def test_the_folder_choice_shows_its_dialog_and_hands_the_page_the_folder(self):
        music = os.path.join(self.profile.root, "Musik für später")
        os.makedirs(music)
        with wave.open(os.path.join(music, "Stück in A.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(bytes(4 * 4410))
        run = self.start()
        run.wait_for_page()

        def button(label):
            return run.driver.find_element("xpath", "//button[normalize-space()='%s']" % label)

        def counter():
            return run.driver.execute_script(
                "return [...document.querySelectorAll('span')].map(s => s.textContent)"
                ".find(t => / Datei(en)? · Ziel: /.test(t)) || null")

        button("Eigene Musik").click()
        self.assertTrue(counter().startswith("0 Dateien"))
        button("Ordner").click()
        run.answer_folder_choice(None)
        # Cancelled: the page asks for nothing, and the next choice can open.
        button("Ordner").click()
        run.answer_folder_choice(music)
        harness.wait_until(lambda: counter() and counter().startswith("1 Datei ·"), "the folder's file to be listed")
        self.assertIn("Stück in A", run.driver.page_source)
        self.assertEqual(run.call("automation:folder_choice", {"path": music}),
                         {"ok": False, "value": "No folder choice is open"})


if __name__ == "__main__":
    unittest.main()
