"""The tests' own sound server (scripts/sound-server.sh) leaves a user's running
PulseAudio server as it was: its sinks, its default sink and ~/.asoundrc; the tests'
environment reaches the tests' server alone."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

SCRIPT = os.path.join(harness.ROOT, "scripts", "sound-server.sh")


def pactl(env, *args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=harness.STEP_TIMEOUT,
                          env=dict(env, LC_ALL="C"))


def default_sink(env):
    info = pactl(env, "info")
    for line in info.stdout.splitlines():
        if line.startswith("Default Sink:"):
            return line.split(":", 1)[1].strip()
    raise AssertionError("no default sink: " + info.stdout + info.stderr)


def sinks(env):
    return sorted(line.split("\t")[1] for line in pactl(env, "list", "short", "sinks").stdout.splitlines())


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("pactl"), "pulseaudio and pactl are needed")
class SoundServerTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lumirel-sound-")
        self.addCleanup(shutil.rmtree, self.root, True)
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "runtime")
        os.makedirs(home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        # A user's session: its server at the default place under XDG_RUNTIME_DIR.
        self.user_env = {k: v for k, v in os.environ.items()
                         if not k.startswith(("PULSE_", "XDG_")) and k != "ALSA_CONFIG_PATH"}
        self.user_env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        self.user_server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--log-target=stderr",
             "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=listener_speakers"],
            env=self.user_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(harness.end_process, self.user_server)
        harness.wait_until(lambda: pactl(self.user_env, "info").returncode == 0 or self.user_server.poll() is not None,
                           "the user's sound server to answer")
        self.assertIsNone(self.user_server.poll(), "the user's sound server ended")
        self.tests_dir = os.path.join(self.root, "tests-server")

    def script(self, action):
        return subprocess.run(["bash", SCRIPT, action, self.tests_dir], capture_output=True, text=True,
                              timeout=harness.STEP_TIMEOUT, env=self.user_env)

    def test_the_users_server_and_settings_stay_as_they_were(self):
        self.assertEqual(default_sink(self.user_env), "listener_speakers")
        before = sinks(self.user_env)
        started = self.script("start")
        self.addCleanup(self.script, "stop")
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn("running at", started.stdout)

        tests_env = dict(self.user_env)
        tests_env.update(line.split("=", 1) for line in self.script("env").stdout.splitlines())
        self.assertEqual(default_sink(tests_env), "lumirel_null")
        self.assertNotIn("listener_speakers", sinks(tests_env))
        # A second start finds the running server.
        self.assertEqual(self.script("start").returncode, 0)

        self.assertEqual(default_sink(self.user_env), "listener_speakers")
        self.assertEqual(sinks(self.user_env), before)
        self.assertFalse(os.path.exists(os.path.join(self.user_env["HOME"], ".asoundrc")))

        stopped = self.script("stop")
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertNotEqual(pactl(tests_env, "info").returncode, 0)
        self.assertEqual(default_sink(self.user_env), "listener_speakers")


if __name__ == "__main__":
    unittest.main()
