"""The demo's start (scripts/run-demo-program.sh, as scripts/run.sh uses it) keeps the
listener's sound settings: with a PulseAudio server that admits only clients holding
its cookie, named in the listener's ~/.config/pulse/, the program's ALSA output still
reaches it although the demo moves XDG_CONFIG_HOME to its own folder."""

import os
import subprocess
import unittest

import harness

RUN_DEMO_PROGRAM = os.path.join(harness.ROOT, "scripts", "run-demo-program.sh")
# The variables that would name a server or a cookie without the listener's settings.
PULSE_VARIABLES = ("PULSE_SERVER", "PULSE_COOKIE", "PULSE_SINK", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH")


class CookieSoundServer:
    """A PulseAudio server of the test's own. Over TCP it admits only clients that
    present its cookie (on a Unix socket a client of the server's own user gets in
    without one); the test itself controls it through a socket of its own."""

    def __init__(self, root, cookie):
        self.dir = os.path.join(root, "sound-server")
        os.makedirs(self.dir, mode=0o700)
        self.control = os.path.join(self.dir, "control")
        self.port = harness.free_port()
        self.address = "tcp:127.0.0.1:%d" % self.port
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir,
               "XDG_CONFIG_HOME": self.dir, "XDG_STATE_HOME": self.dir}
        self.log = open(os.path.join(self.dir, "log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--log-target=stderr",
             "-L", "module-native-protocol-unix socket=" + self.control,
             "-L", "module-native-protocol-tcp listen=127.0.0.1 port=%d auth-cookie-enabled=1 auth-cookie=%s "
                   "auth-anonymous=0" % (self.port, cookie),
             "-L", "module-null-sink sink_name=demo_test"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            harness.wait_until(lambda: self.pactl("info").returncode == 0 or self.process.poll() is not None,
                               "the test's sound server to answer")
            if self.process.poll() is not None:
                raise AssertionError("the test's sound server ended: " + harness._read(self.log.name))
        except BaseException:
            self.stop()
            raise

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=harness.STEP_TIMEOUT,
                              env=dict(os.environ, PULSE_SERVER="unix:" + self.control, LC_ALL="C"))

    def sink_inputs(self):
        done = self.pactl("list", "short", "sink-inputs")
        return done.stdout.splitlines() if done.returncode == 0 else []

    def stop(self):
        harness.end_process(self.process)
        self.log.close()


class DemoSoundTest(harness.WindowTestCase):
    def setUp(self):
        harness.need_pulseaudio()
        super().setUp()
        # The listener's own sound settings, where PulseAudio's clients look for them
        # (client.conf is read from ~/.config whatever XDG_CONFIG_HOME says; the cookie
        # is looked for in $XDG_CONFIG_HOME).
        self.listener_config = os.path.join(self.profile.dirs["home"], ".config")
        pulse = os.path.join(self.listener_config, "pulse")
        os.makedirs(pulse)
        cookie = os.path.join(pulse, "cookie")
        with open(cookie, "wb") as f:
            f.write(os.urandom(256))
        self.server = CookieSoundServer(self.profile.root, cookie)
        self.addCleanup(self.server.stop)
        with open(os.path.join(pulse, "client.conf"), "w") as f:
            f.write("default-server = %s\nautospawn = no\n" % self.server.address)
        self.demo = os.path.join(self.profile.root, "demo")
        self.listener_env = {name: None for name in PULSE_VARIABLES}
        self.listener_env["XDG_CONFIG_HOME"] = self.listener_config

    def listener_pactl_info(self, config_home):
        env = {k: v for k, v in self.profile.env(display=False).items() if k not in PULSE_VARIABLES}
        env.update(XDG_CONFIG_HOME=config_home, LC_ALL="C")
        return subprocess.run(["pactl", "info"], capture_output=True, text=True, timeout=harness.STEP_TIMEOUT,
                              env=env)

    def test_the_demo_program_plays_into_a_server_that_asks_for_the_listeners_cookie(self):
        # The listener's other programs get in; a client that looks in another config
        # folder does not, as the demo's did.
        info = self.listener_pactl_info(self.listener_config)
        self.assertEqual(info.returncode, 0, info.stderr)
        elsewhere = os.path.join(self.profile.root, "elsewhere")
        os.makedirs(elsewhere)
        self.assertIn("Access denied", self.listener_pactl_info(elsewhere).stderr)

        program = os.path.join(self.profile.dirs["bin"], "demo-program")
        with open(program, "w") as f:
            f.write('#!/bin/sh\nexec bash "%s" "%s" "%s" "$@"\n' % (RUN_DEMO_PROGRAM, self.demo, harness.PROGRAM))
        os.chmod(program, 0o755)
        run = self.start_direct(program=program, env_changes=self.listener_env)
        run.attach()
        run.wait_for_page()
        # Run with the demo's folders: its settings are looked for in the demo's.
        answer = run.call("fetch_ondemand_library")
        self.assertFalse(answer["ok"], answer)
        self.assertIn(os.path.join(self.demo, "config", "orvanta-lumirel", "radio.conf"), answer["value"])

        self.assertEqual(self.server.sink_inputs(), [])
        answer = run.call("start_stimmton", {"hz": 440})
        self.assertTrue(answer["ok"], answer)
        harness.wait_until(lambda: self.server.sink_inputs(), "the tuning tone to reach the sound server",
                           shown=lambda: run.stderr())
        run.call("stop_stimmton")


if __name__ == "__main__":
    unittest.main()
