"""Self-update in the real window: the program (a copy of the 1.0.0 build in a folder of
its own) finds 1.0.1 on a loopback update host, the banner offers it, "Aktualisieren"
downloads, verifies and installs it, and the program comes back as 1.0.1 with the page's
local storage intact; a release whose signature does not verify, or that verifies but
cannot load on this computer (its FFmpeg included), leaves the program byte for byte as it
was and offers the update again; a manifest nested too deep offers nothing and ends
nothing; a window closed mid-download leaves no file beside the program."""

import base64
import json
import os
import platform
import re
import shutil
import subprocess
import unittest

import harness
import page

RELEASE_PATH = "/updates/orvanta-lumirel-1.0.1"
MARKER_KEY = "orvanta-lumirel-e2e-marker"
LABELS_KEY = "orvanta-lumirel-e2e-banner-labels"

# Records every text the banner shows into local storage as it appears, so that what it
# showed just before the restart can be read back from the new program's page.
RECORD_BANNER_LABELS = """
const key = arguments[0];
localStorage.setItem(key, '[]');
const note = () => {
  const banner = [...document.querySelectorAll('[role=status]')].find((s) => s.textContent.startsWith('Update ')
      || s.textContent.startsWith('Wird ') || s.textContent.startsWith('Neustart'));
  if (!banner) return;
  const label = banner.querySelector('span:nth-of-type(2)').textContent;
  const labels = JSON.parse(localStorage.getItem(key));
  if (labels[labels.length - 1] !== label) {
    labels.push(label);
    localStorage.setItem(key, JSON.stringify(labels));
  }
};
new MutationObserver(note).observe(document.getElementById('root'), {subtree: true, childList: true,
                                                                     characterData: true});
note();
"""


def stripped(source, target):
    """The executable as a release ships it: without debug information."""
    subprocess.run(["objcopy", "--strip-debug", source, target], check=True, timeout=harness.STEP_TIMEOUT)
    os.chmod(target, 0o755)
    with open(target, "rb") as f:
        return f.read()


def needed_libraries(path):
    """The shared libraries the program names, as the dynamic loader looks them up."""
    listing = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True,
                             timeout=harness.STEP_TIMEOUT).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", listing)


class UpdateTest(harness.WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = harness.RadioServer()
        root = self.profile.root
        self.install_dir = os.path.join(root, "opt")
        os.makedirs(self.install_dir)
        self.program = os.path.join(self.install_dir, "orvanta-lumirel")
        self.old_bytes = stripped(harness.PROGRAM, self.program)
        self.release = os.path.join(root, "orvanta-lumirel-1.0.1")
        self.new_bytes = stripped(harness.NEWER_PROGRAM, self.release)
        self.key = self.make_key("release")
        # The updater refuses to run as root: run as root, the test hands the program's
        # file to "nobody" and has the program check it against that user.
        if os.geteuid() == 0:
            os.chown(self.program, 65534, 65534)
        self.user = os.stat(self.program).st_uid

    def tearDown(self):
        super().tearDown()
        self.server.stop()

    def make_key(self, name):
        base = os.path.join(self.profile.root, name)
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", base + ".pub", "-s", base + ".key"], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=harness.STEP_TIMEOUT)
        with open(base + ".pub", "rb") as f:
            return {"secret": base + ".key", "setting": base64.b64encode(f.read()).decode()}

    def sign(self, key, path):
        signature = path + ".minisig"
        subprocess.run(["minisign", "-S", "-s", key["secret"], "-m", path, "-x", signature, "-t", "release 1.0.1"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=harness.STEP_TIMEOUT)
        with open(signature) as f:
            return f.read()

    def publish(self, signature):
        self.server.command("update_file", path=RELEASE_PATH, body_b64=base64.b64encode(self.new_bytes).decode())
        self.server.command("update_manifest", manifest={
            "version": "1.0.1", "notes": "Neue Stimmungen", "pub_date": "2026-03-14T10:30:00+01:00",
            "platforms": {"linux-%s" % platform.machine(): {
                "url": "https://%s%s" % (self.server.address, RELEASE_PATH), "signature": signature}}})

    def start_program(self):
        run = self.start_direct([
            "--test-update-endpoint=https://%s/updates/latest.json" % self.server.address,
            "--test-update-ca=" + self.server.ca_file,
            "--test-update-pubkey=" + self.key["setting"],
            "--test-update-uid=%d" % self.user,
        ], program=self.program)
        run.attach()
        run.wait_for_page()
        return run

    def version(self, run):
        answer = run.call("plugin:app|version")
        self.assertTrue(answer["ok"], answer)
        return json.loads(answer["value"])

    def banner(self, run):
        """The banner's label and buttons, or None while it shows nothing."""
        return run.driver.execute_script(
            """const banner = [...document.querySelectorAll('[role=status]')].find((s) => s.querySelector('span'));
               if (!banner) return null;
               return [banner.querySelector('span:nth-of-type(2)').textContent,
                       ...[...banner.querySelectorAll('button')].map((b) => b.textContent)];""")

    def press_update(self, run):
        run.driver.find_element("xpath", "//button[normalize-space()='Aktualisieren']").click()

    def install_dir_names(self):
        return sorted(os.listdir(self.install_dir))

    def test_the_update_installs_restarts_and_keeps_local_storage(self):
        self.publish(self.sign(self.key, self.release))
        run = self.start_program()
        self.assertEqual(self.version(run), "1.0.0")
        harness.wait_until(lambda: self.banner(run) == ["Update 1.0.1 verfügbar", "Aktualisieren", "✕"],
                           "the banner to offer 1.0.1")
        run.driver.execute_script("localStorage.setItem(arguments[0], 'vor dem Update')", MARKER_KEY)
        run.driver.execute_script(RECORD_BANNER_LABELS, LABELS_KEY)
        old_helpers = harness.descendants(run.pid)
        self.assertTrue(old_helpers)
        self.press_update(run)

        # The restart keeps the process; its executable is the new file once it has run it.
        harness.wait_until(lambda: "[Process] Restarting " + self.program in run.stdout(), "the restart")
        harness.wait_until(lambda: os.readlink("/proc/%d/exe" % run.pid) == self.program, "the new program to run")
        run.attach()
        run.wait_for_page()
        self.assertEqual(self.version(run), "1.0.1")
        get = "return localStorage.getItem(arguments[0])"
        self.assertEqual(run.driver.execute_script(get, MARKER_KEY), "vor dem Update")
        # Written moments before the restart: the old window's storage was written out.
        labels = json.loads(run.driver.execute_script(get, LABELS_KEY))
        self.assertEqual(labels, ["Update 1.0.1 verfügbar", "Wird heruntergeladen...", "Neustart..."])

        # The earlier window's helper processes had ended, and were reaped, before the new
        # window started: none lingers, none is left a zombie.
        self.assertEqual([p for p in old_helpers if os.path.exists("/proc/%d" % p)], [])
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.new_bytes)
        self.assertEqual(os.stat(self.program).st_mode & 0o7777, 0o755)
        self.assertEqual(self.install_dir_names(), ["orvanta-lumirel"])
        self.assertIsNone(run.process.poll())

    def staged_file_open(self, pid):
        """Whether the program holds a file of the program's folder open (the download's)."""
        fd_dir = "/proc/%d/fd" % pid
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)).startswith(self.install_dir + "/"):
                    return True
            except OSError:
                pass
        return False

    def release_bytes_sent(self):
        connections = self.server.command("records")["connections"]
        return sum(c["bytes_sent"] for c in connections if RELEASE_PATH in c["targets"])

    def test_closing_the_window_during_a_download_leaves_no_file_beside_the_program(self):
        self.publish(self.sign(self.key, self.release))
        # The update host goes silent mid-body; only the window's close ends the download.
        self.server.command("script", match=RELEASE_PATH, stall_after=2048)
        run = self.start_program()
        harness.wait_until(lambda: self.banner(run) == ["Update 1.0.1 verfügbar", "Aktualisieren", "✕"],
                           "the banner to offer 1.0.1")
        self.press_update(run)
        harness.wait_until(lambda: self.release_bytes_sent() >= 2048 and self.staged_file_open(run.pid),
                           "the download to be under way")
        run.quit()
        self.assertEqual(run.exit_status(), 0)
        self.assertEqual(self.install_dir_names(), ["orvanta-lumirel"])
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.old_bytes)

    def test_a_bad_signature_leaves_the_program_as_it_was_and_offers_the_update_again(self):
        stranger = self.make_key("stranger")
        offer, downloading = "Update 1.0.1 verfügbar", "Wird heruntergeladen..."
        cases = [
            # Checked once the download is complete; "Neustart..." waits for a good install.
            ("signed by another key", self.sign(stranger, self.release), [offer, downloading, offer]),
            # Refused before anything is downloaded.
            ("not a signature", "untrusted comment: x\nbm90IGEgc2lnbmF0dXJl\n", [offer, downloading, offer]),
        ]
        for name, signature, shown in cases:
            with self.subTest(name):
                self.publish(signature)
                run = self.start_program()
                harness.wait_until(lambda: self.banner(run) == ["Update 1.0.1 verfügbar", "Aktualisieren", "✕"],
                                   "the banner to offer 1.0.1")
                run.driver.execute_script(RECORD_BANNER_LABELS, LABELS_KEY)
                self.press_update(run)
                harness.wait_until(lambda: json.loads(run.driver.execute_script(
                    "return localStorage.getItem(arguments[0])", LABELS_KEY)) == shown,
                    "the banner to offer the update again")
                self.assertEqual(self.banner(run), ["Update 1.0.1 verfügbar", "Aktualisieren", "✕"])
                with open(self.program, "rb") as f:
                    self.assertEqual(f.read(), self.old_bytes)
                self.assertEqual(self.install_dir_names(), ["orvanta-lumirel"])
                self.assertEqual(self.version(run), "1.0.0")
                run.quit()
                self.assertEqual(run.exit_status(), 0)

    def refuse_signed_release(self, release_bytes):
        """Publishes `release_bytes` as 1.0.1, signed with the release key, presses
        "Aktualisieren" and waits until the banner offers the update again; checks that the
        program's file is unchanged, alone in its folder and still runs as 1.0.0. Returns the
        running program, still open."""
        self.new_bytes = release_bytes
        with open(self.release, "wb") as f:
            f.write(self.new_bytes)
        self.publish(self.sign(self.key, self.release))
        offer, downloading = "Update 1.0.1 verfügbar", "Wird heruntergeladen..."

        run = self.start_program()
        harness.wait_until(lambda: self.banner(run) == [offer, "Aktualisieren", "✕"], "the banner to offer 1.0.1")
        run.driver.execute_script(RECORD_BANNER_LABELS, LABELS_KEY)
        self.press_update(run)

        def shown():
            return json.loads(run.driver.execute_script("return localStorage.getItem(arguments[0])", LABELS_KEY))
        # Refused once the download is complete: the banner offers the update again.
        harness.wait_until(lambda: len(shown()) >= 3 and shown()[-1] == offer, "the banner to offer the update again")
        self.assertEqual(shown()[:2], [offer, downloading])
        self.assertEqual(self.banner(run), [offer, "Aktualisieren", "✕"])
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.old_bytes)
        self.assertEqual(self.install_dir_names(), ["orvanta-lumirel"])
        self.assertEqual(self.version(run), "1.0.0")
        self.assertIsNone(run.process.poll())
        return run

    def test_a_signed_file_for_another_processor_is_refused_and_the_program_runs_on(self):
        # The 1.0.1 release with its ELF header's e_machine (2 bytes at 18) set to another
        # processor's, signed with the release key: a release that verifies but cannot run.
        foreign = bytearray(self.new_bytes)
        machine = int.from_bytes(foreign[18:20], "little")
        foreign[18:20] = (62 if machine == 183 else 183).to_bytes(2, "little")  # EM_X86_64 / EM_AARCH64
        run = self.refuse_signed_release(bytes(foreign))
        run.quit()
        self.assertEqual(run.exit_status(), 0)

    def test_a_signed_release_that_cannot_load_here_is_refused_and_the_program_runs_on(self):
        # The 1.0.1 release with one needed library's name changed, signed with the release
        # key: every check of its bytes passes, and the dynamic loader would end it with
        # status 127 after the restart, as it would a release built against a newer system.
        needed = needed_libraries(self.release)
        name = next((n for n in needed if n.startswith("libsodium")), needed[0])
        missing = name[:-1] + ("X" if name[-1] != "X" else "Y")
        patched = self.new_bytes.replace(b"\0" + name.encode() + b"\0", b"\0" + missing.encode() + b"\0")
        self.assertNotEqual(patched, self.new_bytes)
        run = self.refuse_signed_release(patched)
        self.assertIn("[Updater] Update install error: the new program 1.0.1 cannot start on this computer: "
                      "it ended with status 127: orvanta-lumirel: error while loading shared libraries: " + missing,
                      run.stderr())
        self.assertNotIn("[Process] Restarting", run.stdout())
        run.quit()
        self.assertEqual(run.exit_status(), 0)

    def test_a_release_built_against_another_ffmpeg_is_refused_and_the_program_plays_on(self):
        # The 1.0.1 release with the name of the FFmpeg library it loads at its first track
        # changed, signed with the release key: as a build against a newer FFmpeg, it
        # loads and starts here, and would end at its first track after the restart.
        start = self.new_bytes.index(b"\0libavformat.so.") + 1
        name = self.new_bytes[start:self.new_bytes.index(b"\0", start)]
        other = name[:len(b"libavformat.so.")] + b"9" * (len(name) - len(b"libavformat.so."))
        patched = self.new_bytes.replace(b"\0" + name + b"\0", b"\0" + other + b"\0")
        sink = page.own_sink(self)
        run = self.refuse_signed_release(patched)
        other = other.decode()
        self.assertIn("[Updater] Update install error: the new program 1.0.1 cannot start on this computer: "
                      "it ended with status 1: [Media] Cannot load %s: %s: cannot open shared object file" % (other, other),
                      run.stderr())
        self.assertNotIn("[Process] Restarting", run.stdout())

        # 1.0.0 plays, FFmpeg and all.
        track = os.path.join(self.profile.root, "a440.wav")
        write_sine_wav(track, 440.0, seconds=10)
        answer = run.call("play_local_track", {"path": track, "sourceHz": None, "targetHz": 440})
        self.assertEqual(answer, {"ok": True, "value": "null"})
        self.assertAlmostEqual(page.record_pitch(sink, seconds=2.5), 440.0, delta=1.0)
        run.call("stop_local")
        run.quit()
        self.assertEqual(run.exit_status(), 0)

    def test_a_manifest_nested_too_deep_offers_nothing_and_the_program_runs_on(self):
        signature = self.sign(self.key, self.release)
        entry = json.dumps({"url": "https://%s%s" % (self.server.address, RELEASE_PATH), "signature": signature})
        own = '"linux-%s":%s' % (platform.machine(), entry)
        cases = [
            # Right in every field the updater reads; within the manifest's cap of 1 MiB.
            ("arrays 400,000 deep in a key nobody reads",
             '{"version":"1.0.1","extra":%s0%s,"platforms":{%s}}' % ("[" * 400000, "]" * 400000, own)),
            ("objects 100,000 deep in another target's entry",
             '{"version":"1.0.1","platforms":{"windows-x86_64":%s0%s,%s}}' % ('{"a":' * 100000, "}" * 100000, own)),
        ]
        for name, manifest in cases:
            with self.subTest(name):
                self.server.command("update_manifest", body=manifest)
                run = self.start_program()
                # The page's own check has fetched the manifest; the same check again answers.
                harness.wait_until(lambda: self.manifest_requests() >= 1, "the page's update check")
                answer = run.call("plugin:updater|check")
                self.assertEqual(answer, {"ok": False,
                                          "value": "Update check error: the release manifest nests deeper than 16 levels"})
                self.assertIsNone(self.banner(run))
                self.assertEqual(self.version(run), "1.0.0")
                self.assertIsNone(run.process.poll())
                run.quit()
                self.assertEqual(run.exit_status(), 0)

    def manifest_requests(self):
        connections = self.server.command("records")["connections"]
        return sum(1 for c in connections for t in c["targets"] if t.startswith("/updates/latest.json"))


def write_sine_wav(path, hz, seconds, rate=44100):
    """A stereo 16-bit WAV of a sine at `hz`, half of full scale."""
    import math
    import struct
    import wave
    frames = bytearray()
    for i in range(int(seconds * rate)):
        sample = int(16383 * math.sin(2 * math.pi * hz * i / rate))
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    unittest.main()
