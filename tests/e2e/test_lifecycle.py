"""The program's life: local storage survives a restart, a crashed web process gets
its page back (the dead page out of view until the reload has painted; a page that keeps
crashing, a plain text after five reloads), closing the window ends the program with
status 0, without a display it ends with status 101 and says why, and under a German
locale its log lines still write numbers with a full stop."""

import contextlib
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import unittest

import harness

KEY = "orvanta-lumirel-kammerton-custom"
RELOADING = "[Shell] The page's web process crashed; reloading the page"
SHOWN_AGAIN = "[Shell] The reloaded page is painted; showing it"
LOST_PAGE_STOPPED = "[Shell] Playback of the ended page stopped"


def stored_on_disk(profile, key):
    """The value WebKit's local storage database holds for `key`, read from a copy of
    its files (WebKit keeps it open), or None."""
    folder = os.path.join(profile.website_data, "localstorage")
    with tempfile.TemporaryDirectory() as copy:
        names = os.listdir(folder) if os.path.isdir(folder) else []
        for name in names:
            # SQLite removes its journal once a write is in the database: one listed a
            # moment ago may be gone.
            with contextlib.suppress(FileNotFoundError):
                shutil.copy(os.path.join(folder, name), copy)
        for name in names:
            if not name.endswith(".localstorage"):
                continue
            with contextlib.closing(sqlite3.connect(os.path.join(copy, name))) as db:
                with contextlib.suppress(sqlite3.Error):
                    row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
                    if row:
                        return bytes(row[0]).decode("utf-16-le")
    return None


def web_processes(run):
    return [p for p in harness.descendants(run.pid) if harness.process_name(p).startswith("WebKitWebProces")]


def shows_page(x11):
    """Whether the window shows the page: its green (the header's "Orvanta")."""
    return any(x11.shows_colour(w, (0x7c, 0xa8, 0x82)) for w in x11.find("Orvanta Lumirel"))


def shows_backdrop(x11):
    """Whether the window shows the page's dark background, as it does where no page is."""
    return any(x11.shows_colour(w, (0x0a, 0x0c, 0x0f), tolerance=4) for w in x11.find("Orvanta Lumirel"))


def shows_text(x11):
    """Whether the window shows a text of the shell's own in the page's colours."""
    return any(x11.shows_colour(w, (0xe8, 0xe2, 0xd6)) for w in x11.find("Orvanta Lumirel"))


class LifecycleTest(harness.WindowTestCase):
    def test_local_storage_survives_a_restart(self):
        first = self.start()
        first.wait_for_page()
        first.driver.execute_script("localStorage.setItem(arguments[0], '432.5')", KEY)
        first.quit()
        self.assertEqual(first.exit_status(), 0)
        self.assertTrue(os.path.isdir(self.profile.website_data))

        second = self.start()
        second.wait_for_page()
        self.assertEqual(second.driver.execute_script("return localStorage.getItem(arguments[0])", KEY), "432.5")

    def test_a_start_right_after_a_close_waits_for_the_closed_windows_helpers(self):
        # The closed window's network process may still write the page's storage after
        # the program has ended. Held stopped here, it is still running when the next
        # program starts: that start must wait for it before it makes a window.
        first = self.start()
        first.wait_for_page()
        first.driver.execute_script("localStorage.setItem(arguments[0], '432.5')", KEY)
        network = [p for p in harness.descendants(first.pid)
                   if harness.process_name(p).startswith("WebKitNetwork")]
        self.assertEqual(len(network), 1)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in network if os.path.exists("/proc/%d" % p)])
        # Stopped once the write is in its database: what the next start must find.
        harness.wait_until(lambda: stored_on_disk(self.profile, KEY) == "432.5", "the write to reach the disk",
                           interval=0.2)
        os.kill(network[0], signal.SIGSTOP)
        first.quit()
        self.assertEqual(first.exit_status(), 0)

        second = self.start_direct()
        harness.wait_until(lambda: "[Shell] Waiting for the earlier window's helper processes to end" in second.stdout(),
                           "the start to wait")
        self.assertFalse([p for p in harness.descendants(second.pid) if harness.process_name(p).startswith("WebKit")],
                         "a window of its own while the earlier one's helper still runs")
        os.kill(network[0], signal.SIGCONT)
        second.attach()
        second.wait_for_page()
        self.assertEqual(second.driver.execute_script("return localStorage.getItem(arguments[0])", KEY), "432.5")

    def test_a_crashed_web_process_gets_its_page_back(self):
        # A WebDriver session ends with the page's process, so the session comes after;
        # until then the painted page says that its process is up. (WebKit aborts the
        # program when a web process dies before it has even started.)
        run = self.start_direct()
        x11 = harness.X11(self.profile.display)
        self.addCleanup(x11.close)
        harness.wait_until(lambda: shows_page(x11), "the page to be painted", interval=0.2)

        crashed = set(web_processes(run))
        self.assertEqual(len(crashed), 1)
        for pid in crashed:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: RELOADING in run.stderr(), "the crash to be noticed")
        harness.wait_until(lambda: SHOWN_AGAIN in run.stdout(), "the reloaded page to be shown")
        self.assertTrue(set(web_processes(run)) - crashed, "no new web process")
        harness.wait_until(lambda: shows_page(x11), "the reloaded page on the screen", interval=0.2)
        run.attach()
        self.assertEqual(run.driver.current_url, "lumirel://localhost/index.html")
        run.wait_for_page()
        self.assertTrue(run.call("get_tageston")["ok"])

    def test_a_page_that_keeps_crashing_is_reloaded_five_times_then_a_text_shows(self):
        # No WebDriver: a session ends with the page's process (see the test above). The
        # test goes by what stays until it acts: the web process's pid, the log lines, and
        # the page's green once a reload has been shown.
        run = self.start_direct()
        x11 = harness.X11(self.profile.display)
        self.addCleanup(x11.close)

        def in_the_pause(reload):
            # The dead page stays out of view until its reload is painted. Looked at only
            # in pauses of 4 s and more, which no poll can miss; the log is read again after
            # the window, so "hidden" is what the window showed before the reload was back.
            if run.stdout().count(SHOWN_AGAIN) >= reload:
                return "shown again"
            # In its place the window says that the page is being reloaded.
            hidden = not shows_page(x11) and shows_backdrop(x11) and shows_text(x11)
            return "hidden" if hidden and run.stdout().count(SHOWN_AGAIN) < reload else None

        harness.wait_until(lambda: shows_page(x11), "the page to be painted", interval=0.2)
        killed = set()
        for reload, pause_s in enumerate([1, 2, 4, 8, 16], start=1):
            live = set(web_processes(run)) - killed
            self.assertTrue(live, "no web process before crash %d" % reload)
            killed |= live
            for pid in live:
                os.kill(pid, signal.SIGKILL)
            harness.wait_until(lambda: run.stderr().count(RELOADING) == reload, "crash %d to be noticed" % reload)
            if pause_s >= 4:
                self.assertEqual(harness.wait_until(lambda: in_the_pause(reload), "the window in pause %d" % reload,
                                                    interval=0.2), "hidden")
            harness.wait_until(lambda: run.stdout().count(SHOWN_AGAIN) == reload,
                               "reload %d to be painted and shown" % reload)
            harness.wait_until(lambda: shows_page(x11), "the page of reload %d on the screen" % reload, interval=0.2)

        live = set(web_processes(run)) - killed
        self.assertTrue(live, "no web process before the last crash")
        for pid in live:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: "[Shell] The page's web process crashed again; it is not reloaded any more"
                           in run.stderr(), "the window to give up")
        # The text in the page's colours in place of the page, for good.
        harness.wait_until(lambda: not shows_page(x11), "the page to be gone from the window", interval=0.2)
        self.assertTrue(shows_text(x11))
        self.assertEqual(run.stderr().count(RELOADING), 5)
        self.assertEqual(run.stdout().count(SHOWN_AGAIN), 5)
        self.assertIsNone(run.process.poll())

    def test_a_crash_of_the_page_stops_what_it_played_before_the_reload_and_at_the_give_up(self):
        # Each source plays when the page's process is killed: the reloaded page, which
        # shows nothing playing, comes only after the program has stopped it, and the
        # give-up leaves silence too. The session ends with the page's process; the
        # window stays for the reload, and a new session drives the reloaded page.
        import page
        import test_page_dateien
        sink = page.own_sink(self)
        server = harness.RadioServer()
        self.addCleanup(server.stop)
        server.command("live_config", password=page.PASSWORD)
        server.command("catalogue", rows=[page.catalogue_row("lang", "Bruno Keller", "Langer Satz")])
        server.command("track", path="/media/lang.flac", hz=428.7, seconds=60)
        server.write_radio_conf(self.profile, page.PASSWORD)
        folder = test_page_dateien.make_folder(self.profile.root, {"Adagio in A": (444.0, 60)})
        own_file = os.path.join(folder, "Adagio in A.flac")

        run = self.start_direct()
        x11 = harness.X11(self.profile.display)
        self.addCleanup(x11.close)

        def play(source):
            run.attach()
            run.wait_for_page()
            harness.wait_until(lambda: page.text(run, "[data-testid=tageston-hz]"), "the tone of the day")
            if source == "stream":
                page.click(run, "[data-testid=live-button]")
                harness.wait_until(lambda: page.live_status(run) == "Verbunden", "the stream to play")
            elif source == "catalogue":
                page.select_tab(run, "Mediathek")
                harness.wait_until(lambda: page.texts(run, "[data-testid=library-row]"), "the catalogue")
                page.click(run, "[data-testid=library-row][data-track-id=lang]")
                harness.wait_until(lambda: page.text(run, "[data-testid=player-time]"), "the track to play")
            else:
                self.assertEqual(run.call("play_local_track", {"path": own_file, "sourceHz": 444, "targetHz": 432}),
                                 {"ok": True, "value": "null"})
            harness.wait_until(sink.inputs, "%s on the sink" % source)

        def crash(number):
            for pid in web_processes(run):
                os.kill(pid, signal.SIGKILL)
            harness.wait_until(lambda: run.stderr().count(RELOADING) == number or
                               "it is not reloaded any more" in run.stderr(), "crash %d to be noticed" % number)

        harness.wait_until(lambda: shows_page(x11), "the page to be painted", interval=0.2)
        for number, source in enumerate(["stream", "catalogue", "own file", "stream", "catalogue"], start=1):
            with self.subTest(crash=number, source=source):
                play(source)
                crash(number)
                harness.wait_until(lambda: run.stdout().count(SHOWN_AGAIN) == number, "reload %d to be shown" % number)
                # The reloaded page shows nothing playing: nothing does.
                self.assertEqual(sink.inputs(), [])
                out = run.stdout()
                self.assertEqual(out.count(LOST_PAGE_STOPPED), number)
                self.assertLess(out.rindex(LOST_PAGE_STOPPED), out.rindex(SHOWN_AGAIN), "stopped before the reload")
        self.assertTrue(server.command("live_wait", field="open", at_most=0, timeout_ms=60000)["reached"])

        play("own file")
        crash(6)
        harness.wait_until(lambda: "[Shell] The page's web process crashed again; it is not reloaded any more"
                           in run.stderr(), "the window to give up")
        harness.wait_until(lambda: not sink.inputs(), "silence after the give-up")
        harness.wait_until(lambda: run.stdout().count(LOST_PAGE_STOPPED) == 6, "the give-up's stop")
        self.assertIsNone(run.process.poll())

    def test_closing_the_window_ends_the_program_with_status_0(self):
        # No WebDriver: the window is closed the way a window manager's close button does.
        run = self.start_direct()
        run.attach()
        run.wait_for_page()
        x11 = harness.X11(self.profile.display)
        try:
            def closed():
                # GTK's client-leader window carries the title too and ignores the request.
                for window in x11.find("Orvanta Lumirel"):
                    x11.request_close(window)
                return run.process.poll() is not None

            harness.wait_until(closed, "the program to end", interval=0.2)
        finally:
            x11.close()
        self.assertEqual(run.exit_status(), 0, run.stderr())

    def test_without_a_display_the_program_ends_with_101_and_says_why(self):
        env = self.profile.env(display=False)
        env.pop("GDK_BACKEND")
        done = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True,
                              timeout=harness.STEP_TIMEOUT)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr.splitlines(),
                         ["error while running orvanta-lumirel: Failed to initialize GTK: cannot open display"])
        self.assertEqual(done.stdout, "")
        self.assertFalse(os.path.exists(self.profile.website_data))

    def test_log_lines_write_numbers_with_a_full_stop_under_a_german_locale(self):
        # A locale of the test's own (glibc reads LOCPATH), so the machine needs none.
        locales = os.path.join(self.profile.root, "locales")
        os.makedirs(locales)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                       check=True, capture_output=True, timeout=harness.STEP_TIMEOUT)
        run = self.start_direct(env_changes={"LC_ALL": None, "LANG": "de_DE.UTF-8", "LOCPATH": locales})
        run.attach()
        run.wait_for_page()
        # The line comes before the sound device is opened, so no device is needed.
        run.call("start_stimmton", {"hz": 432.5})
        harness.wait_until(lambda: "[Stimmton] A4 = " in run.stdout(), "the tuning tone's line")
        self.assertIn("[Stimmton] A4 = 432.50 Hz\n", run.stdout())
        run.call("stop_stimmton")


if __name__ == "__main__":
    unittest.main()
