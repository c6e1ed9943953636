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


class SoundServerTest(unittest.TestCase):
    def setUp(self):
        harness.need_pulseaudio()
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

    def test_stop_ends_only_the_server_it_started(self):
        started = self.script("start")
        self.addCleanup(self.script, "stop")
        self.assertEqual(started.returncode, 0, started.stderr)
        pid_file = os.path.join(self.tests_dir, "runtime", "pid")
        with open(pid_file) as f:
            own = f.read().strip()
        bystander = subprocess.Popen(["sleep", "600"])
        self.addCleanup(harness.end_process, bystander)
        # A stale pid file may name any process: one of another program, or another
        # PulseAudio server (the user's).
        for name, pid in (("another program", bystander.pid), ("the user's server", self.user_server.pid)):
            with self.subTest(name):
                with open(pid_file, "w") as f:
                    f.write("%d\n" % pid)
                stopped = self.script("stop")
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                self.assertIn("not the server started here", stopped.stderr)
                self.assertIsNone(bystander.poll())
                self.assertIsNone(self.user_server.poll())
                self.assertEqual(default_sink(self.user_env), "listener_speakers")
        with open(pid_file, "w") as f:
            f.write(own + "\n")
        stopped = self.script("stop")
        self.assertIn("stopped", stopped.stdout)
        harness.wait_until(lambda: not os.path.exists("/proc/" + own), "the tests' server to end")


class SoundServerFolderTest(unittest.TestCase):
    """What `start` does before any server runs: the folder it may use, and a run that
    may not go without sound."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lumirel-sound-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def start(self, folder, **env):
        # Whether sound is required is the test's to say, not the run's (test.sh requires it).
        base = {k: v for k, v in os.environ.items() if k != "LUMIREL_REQUIRE_SOUND_SERVER"}
        return subprocess.run(["bash", SCRIPT, "start", folder], capture_output=True, text=True,
                              timeout=harness.STEP_TIMEOUT, env=dict(base, **env))

    def test_start_refuses_a_folder_that_is_or_holds_a_symbolic_link(self):
        target = os.path.join(self.root, "target")
        os.makedirs(target, mode=0o755)
        os.chmod(target, 0o755)
        with open(os.path.join(target, "native"), "w") as f:
            f.write("kept")
        linked = os.path.join(self.root, "linked")
        os.symlink(target, linked)
        holding = os.path.join(self.root, "holding")
        os.makedirs(holding)
        os.symlink(target, os.path.join(holding, "runtime"))
        for name, folder in (("the folder", linked), ("the folder, with a slash", linked + "/"),
                             ("its runtime folder", holding)):
            with self.subTest(name):
                started = self.start(folder)
                self.assertNotEqual(started.returncode, 0)
                self.assertIn("is a symbolic link; refused", started.stderr)
                self.assertEqual(sorted(os.listdir(target)), ["native"])
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)

    def test_a_server_that_cannot_start_fails_start_only_where_sound_is_required(self):
        # A Unix socket's path holds at most 107 bytes: no server can start here.
        folder = os.path.join(self.root, "x" * 110)
        self.assertEqual(self.start(folder).returncode, 0)
        required = self.start(folder, LUMIREL_REQUIRE_SOUND_SERVER="1")
        self.assertEqual(required.returncode, 1, required.stdout + required.stderr)
        self.assertIn("too long", required.stdout)


if __name__ == "__main__":
    unittest.main()
