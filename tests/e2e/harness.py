"""Drives the real orvanta-lumirel under Xvfb through WebKit's own WebDriver.

Every test module gets its own X server (Xvfb picks a free display itself, so modules
run in parallel); every program run gets its own HOME and XDG folders, so no test ever
touches the real user's data, and its own WebKitWebDriver (one driver serves one
session). The program is started through a small wrapper that records its exit status
and standard error.

Environment: LUMIREL_PROGRAM (the program; default build/default/orvanta-lumirel),
LUMIREL_NEWER_PROGRAM (the same reporting version 1.0.1; default
build/default/orvanta-lumirel-1.0.1), LUMIREL_UI_DIST (the page build it embeds;
default ui-dist beside the program).
"""

import atexit
import contextlib
import ctypes
import hashlib
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.environ.get("LUMIREL_PROGRAM", os.path.join(ROOT, "build", "default", "orvanta-lumirel"))
# The same program reporting version 1.0.1: the release the update tests install.
NEWER_PROGRAM = os.environ.get("LUMIREL_NEWER_PROGRAM",
                               os.path.join(ROOT, "build", "default", "orvanta-lumirel-1.0.1"))
UI_DIST = os.environ.get("LUMIREL_UI_DIST", os.path.join(os.path.dirname(PROGRAM), "ui-dist"))
# For a program of a sanitizer tree: UndefinedBehaviorSanitizer's false report on WebKit's
# own objects (see the file), ignored by every other build.
UBSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan_suppressions.txt")
IDENTIFIER = "network.orvanta-radio.lumirel"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
APP_NAME = "orvanta-lumirel"  # the program names itself so to WebDriver (browserName)
FOLDER_DIALOG_TITLE = "Musikordner wählen"  # the page's title for its folder choice

# Generous limits: on a busy two-core machine WebKit needs seconds to start. No test
# checks these; they only end a run that hangs.
STEP_TIMEOUT = 90
# A session whose program never allows automation hangs without end: the client's
# HTTP requests get a limit of their own.
RemoteConnection.set_timeout(STEP_TIMEOUT)


def wait_until(condition, what, timeout=STEP_TIMEOUT, interval=0.05, shown=None):
    """Polls `condition` until it returns something true, which is returned. `shown`
    tells what there was instead when the wait fails."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what + ("" if shown is None else "; shown: %r" % (shown(),)))
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(process, grace=20):
    """Asks a child to end, and kills it when it has not within `grace` seconds."""
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Xvfb:
    """An X server of its own on a display it chose."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        end_process(self.process)


class Profile:
    """A throw-away user: HOME and the XDG folders, a bin folder first in PATH."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="lumirel-e2e-")
        self.display = display
        self.dirs = {}
        for name in ("home", "data", "config", "cache", "state", "runtime", "bin"):
            path = os.path.join(self.root, name)
            os.makedirs(path, mode=0o700)
            self.dirs[name] = path
        # Further variables for the program's runs (a sound sink of the test's own).
        self.extra_env = {}

    @property
    def website_data(self):
        return os.path.join(self.dirs["data"], IDENTIFIER)

    def env(self, display=True):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=self.dirs["home"], XDG_DATA_HOME=self.dirs["data"], XDG_CONFIG_HOME=self.dirs["config"],
                   XDG_CACHE_HOME=self.dirs["cache"], XDG_STATE_HOME=self.dirs["state"],
                   XDG_RUNTIME_DIR=self.dirs["runtime"], PATH=self.dirs["bin"] + os.pathsep + env.get("PATH", ""),
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1", LC_ALL="C.UTF-8")
        if display:
            env["DISPLAY"] = self.display
        env["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), "suppressions=" + UBSAN_SUPPRESSIONS]))
        env.update(self.extra_env)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    """One run of the program with a WebDriver session on its window; the page helpers."""

    driver = None

    def __init__(self, profile):
        self.profile = profile
        self.dir = tempfile.mkdtemp(prefix="run-", dir=profile.root)
        self.stderr_file = os.path.join(self.dir, "stderr")
        self.driver_process = None
        self.driver_log = None

    def stderr(self):
        return _read(self.stderr_file)

    def output(self):
        """What the program wrote to standard output (with the driver's own lines where
        the driver started it)."""
        return _read(os.path.join(self.dir, "driver.log"))

    def _start_driver(self, *args):
        port = free_port()
        self.driver_log = open(os.path.join(self.dir, "driver.log"), "w")
        self.driver_process = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, *args], env=self.profile.env(),
                                               stdout=self.driver_log, stderr=subprocess.STDOUT)
        wait_until(lambda: _port_open(port), "WebKitWebDriver to listen")
        return "http://127.0.0.1:%d" % port

    def _connect(self, url, options, browser_name=APP_NAME):
        options.set_capability("browserName", browser_name)
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(STEP_TIMEOUT)

    def quit(self):
        """Ends the session (which closes the window) and the driver."""
        if self.driver is not None:
            with contextlib.suppress(Exception):
                self.driver.quit()
            self.driver = None
        self._end_driver()

    def _end_driver(self):
        self.driver = None
        if self.driver_process is not None and self.driver_process.poll() is None:
            end_process(self.driver_process)
        if self.driver_log is not None:
            self.driver_log.close()
            self.driver_log = None

    def kill_program(self):
        """Leaves nothing running after a test: the program has ended (its window gone
        from the display, which the next test may share) when this returns. A killed
        program can take a moment to end, while its threads come out of their calls."""
        with contextlib.suppress(Exception):
            pid = self.pid
            for process in [pid] + descendants(pid):
                with contextlib.suppress(OSError):
                    os.kill(process, signal.SIGKILL)
            wait_until(lambda: process_ended(pid), "the killed program to end", interval=0.05)

    # Page helpers.
    def text(self, element_id):
        return self.driver.execute_script(
            "const e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)

    def call(self, command, args=None):
        """Calls a command through the bridge as the page does; returns {ok, value}."""
        return self.driver.execute_async_script(
            """const [cmd, args, done] = arguments;
               const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumirel;
               if (!handler) { done({ok: false, value: 'no bridge'}); return; }
               handler.postMessage({cmd, args: JSON.stringify(args), key: window.__lumirelBridgeKey}).then(
                 (answer) => done({ok: true, value: answer}),
                 (error) => done({ok: false, value: String(error && error.message || error)}));""",
            command, args or {})

    def screenshot(self, path):
        """Saves what the window shows, two animation frames after now, so that what
        the test just changed has been painted."""
        self.driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        self.driver.save_screenshot(path)

    def wait_for_page(self):
        """Waits until the page has rendered and got the first answer of a command."""
        return wait_until(lambda: self.driver.execute_script(
            "const m = window.__lumirelStartup;"
            "return !!(m && m.firstAnswer && document.getElementById('root').children.length);"),
            "the page to render and get its first answer")

    def listen(self, event):
        """Subscribes through the page's own event piece; `events(event)` then gives
        every payload delivered."""
        piece = [key for key in dist_files() if key.startswith("/assets/event-") and key.endswith(".js")]
        assert len(piece) == 1, piece
        answer = self.driver.execute_async_script(
            """const [url, event, done] = arguments;
               import(url).then(({listen}) => {
                 window.__e2eEvents ??= {};
                 window.__e2eEvents[event] = [];
                 return listen(event, (payload) => window.__e2eEvents[event].push(payload));
               }).then(() => done('subscribed'), (e) => done(String(e)));""", piece[0], event)
        assert answer == "subscribed", answer

    def events(self, event):
        return self.driver.execute_script("return (window.__e2eEvents || {})[arguments[0]] || []", event)

    def answer_folder_choice(self, path):
        """Waits for the folder choice the page opened (its dialog titled
        FOLDER_DIALOG_TITLE on the screen) and answers it as the listener would: with
        the folder `path`, or cancelled when `path` is None."""
        x11 = X11(self.profile.display)
        try:
            wait_until(lambda: x11.find(FOLDER_DIALOG_TITLE), "the folder choice to show", interval=0.1)
        finally:
            x11.close()
        answer = wait_until(lambda: _answered(self.call("automation:folder_choice", {"path": path})),
                            "the folder choice to take the answer", interval=0.1)
        assert answer["ok"], answer


class DriverRun(Run):
    """The program started by WebKitWebDriver itself (the session's browserOptions name
    it), through a wrapper that records its start time (ns since 1970), pid, exit status
    and standard error. `program` and `browser_name` let a benchmark drive its reference
    the same way."""

    def __init__(self, profile, extra_args=(), program=PROGRAM, browser_name=APP_NAME):
        super().__init__(profile)
        self.status_file = os.path.join(self.dir, "status")
        self.pid_file = os.path.join(self.dir, "pid")
        self.start_file = os.path.join(self.dir, "start")
        wrapper = os.path.join(self.dir, "program")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "date +%s%N > \"{t}\"\n"
                    "\"{p}\" \"$@\" 2>>\"{e}\" &\n"
                    "echo $! > \"{pid}\"\n"
                    "wait $!\n"
                    "echo $? > \"{s}\"\n".format(t=self.start_file, p=program, e=self.stderr_file,
                                                   pid=self.pid_file, s=self.status_file))
        os.chmod(wrapper, 0o755)
        url = self._start_driver()
        options = Options()
        options.binary_location = wrapper
        options.add_argument("--automation")
        for arg in extra_args:
            options.add_argument(arg)
        self._connect(url, options, browser_name)

    @property
    def started_ns(self):
        return int(wait_until(lambda: _read(self.start_file).strip(), "the start time"))

    @property
    def pid(self):
        return int(wait_until(lambda: _read(self.pid_file).strip(), "the program's pid"))

    def exit_status(self, timeout=STEP_TIMEOUT):
        return int(wait_until(lambda: _read(self.status_file).strip(), "the program to end", timeout))


class DirectRun(Run):
    """The program started by the test, with its remote inspector on a port of its own;
    `attach` later connects a WebDriver session to the running program."""

    def __init__(self, profile, extra_args=(), display=True, program=PROGRAM, env_changes=None):
        super().__init__(profile)
        self.inspector_port = free_port()
        env = profile.env(display)
        env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        for key, value in (env_changes or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.stdout_file = os.path.join(self.dir, "stdout")
        self._stderr = open(self.stderr_file, "w")
        self._stdout = open(self.stdout_file, "w")
        self.process = subprocess.Popen([program, "--automation", *extra_args], env=env,
                                        stdout=self._stdout, stderr=self._stderr)

    @property
    def pid(self):
        return self.process.pid

    def stdout(self):
        return _read(self.stdout_file)

    def output(self):
        return self.stdout()

    def attach(self):
        """Connects a WebDriver session to the program; a session from before (one whose
        program has since replaced itself) is dropped first, without closing anything."""
        self._end_driver()
        wait_until(lambda: _port_open(self.inspector_port), "the program's inspector to listen")
        self._connect(self._start_driver("--target=127.0.0.1:%d" % self.inspector_port), Options())

    def exit_status(self, timeout=STEP_TIMEOUT):
        return self.process.wait(timeout)

    def quit(self):
        super().quit()
        self._stderr.close()
        self._stdout.close()


def _window_name(raw):
    # WM_NAME holds Latin-1 where the title fits it (GTK's "Musikordner wählen" does).
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _answered(answer):
    # The dialog is on the screen a moment before the shell has it as the open choice.
    return None if answer == {"ok": False, "value": "No folder choice is open"} else answer


def _port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def process_ended(pid):
    """Whether process `pid` has ended: gone, or a zombie none of whose threads still
    runs (a killed process's first thread can be a zombie while others still end, and
    its files, its X connection among them, stay open until the last has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        threads = os.listdir("/proc/%d/task" % pid)
    except (OSError, IndexError):
        return True
    return state in ("Z", "X") and threads in ([], [str(pid)])


def descendants(pid):
    """Every process below `pid`, by the parent links in /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError, IndexError, ValueError):
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        children = [p for p, parent in parents.items() if parent == current]
        found += children
        frontier += children
    return found


# The first line of each sanitizer's report on standard error.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", ": runtime error: ")


def sanitizer_report(stderr):
    """The report a sanitizer build of the program wrote (from its first line, at most 60
    lines), or None."""
    lines = stderr.splitlines()
    for at, line in enumerate(lines):
        if any(mark in line for mark in SANITIZER_MARKS):
            return "\n".join(lines[at:at + 60])
    return None


def process_name(pid):
    return _read("/proc/%d/comm" % pid).strip()


def dist_files():
    """key -> bytes of the page build the program embeds."""
    files = {}
    for folder, _, names in os.walk(UI_DIST):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files["/" + os.path.relpath(path, UI_DIST).replace(os.sep, "/")] = f.read()
    return files


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


class OutsideServer:
    """A plain HTTP server on 127.0.0.1 playing a foreign web site; it records every
    request. Its page tries the bridge and writes what came back into the title."""

    PAGE = b"""<!doctype html><title>outside</title><p id="result">pending</p>
<script>
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumirel;
window.bridgeAnswer = handler
  ? handler.postMessage({cmd: 'get_tageston', args: '{}'}).then(a => 'answer ' + a, e => 'refused ' + (e.message || e))
  : Promise.resolve('no bridge');
</script>"""

    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(OutsideServer.PAGE)))
                self.end_headers()
                self.wfile.write(OutsideServer.PAGE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class X11:
    """Just enough Xlib (through ctypes) to find a window by its title and ask it to
    close the way a window manager's close button does (WM_DELETE_WINDOW)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    # Xlib's default handler ends the process on any protocol error (an unmapped window
    # asked for its pixels); these queries only want to know that they failed.
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        lib = self.lib
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(ctypes.cast(X11.ERROR_HANDLER, ctypes.c_void_p))
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        lib.XGetImage.restype = ctypes.POINTER(X11.Image)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def find(self, title):
        """The X windows whose name is `title`."""
        found, frontier = [], [self.lib.XDefaultRootWindow(self.display)]
        while frontier:
            window = frontier.pop()
            name = ctypes.c_char_p()
            if self.lib.XFetchName(self.display, window, ctypes.byref(name)) and name.value is not None:
                if _window_name(name.value) == title:
                    found.append(window)
                self.lib.XFree(name)
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if self.lib.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
                frontier += [children[i] for i in range(count.value)]
                if children:
                    self.lib.XFree(children)
        return found

    def request_close(self, window):
        event = (ctypes.c_long * 24)()
        message = X11.ClientMessage.from_buffer(event)
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        message.format = 32
        message.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        message.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def shows_colour(self, window, rgb, tolerance=12):
        """True when some pixel of the window has about this colour."""
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.lib.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                     ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                     ctypes.byref(depth)) or width.value < 16:
            return False
        image = self.lib.XGetImage(self.display, window, 0, 0, width.value, height.value, 0xFFFFFFFF, 2)  # ZPixmap
        self.lib.XSync(self.display, 0)
        if not image:
            return False
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                return False
            data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            row = img.width * 4
            if img.bytes_per_line != row:
                data = b"".join(data[y * img.bytes_per_line:y * img.bytes_per_line + row] for y in range(img.height))
            # Each channel marked byte by byte (1 near its value, 0 elsewhere), the three
            # marks then and-ed as numbers: a whole window in milliseconds, so a poll on a
            # busy machine still looks often.
            hits = -1
            for offset, value in enumerate(reversed(rgb)):  # 32-bit pixels are stored blue, green, red, unused
                near = bytes(1 if abs(v - value) <= tolerance else 0 for v in range(256))
                hits &= int.from_bytes(data[offset::4].translate(near), "little")
            return hits != 0
        finally:
            self.lib.XFree(ctypes.c_void_p(image.contents.data))
            self.lib.XFree(image)

    def close(self):
        self.lib.XCloseDisplay(self.display)


class WindowTestCase(__import__("unittest").TestCase):
    """One X server per test class, one throw-away user per test; runs started with
    `start` end with the test."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.profile = Profile(self.xvfb.display)
        self.runs = []

    def tearDown(self):
        result = self._outcome.result
        failed = any(getattr(test, "test_case", test) is self for test, _ in result.failures + result.errors)
        for run in self.runs:
            run.quit()
            if failed:
                print("\n--- program stderr ---\n" + run.stderr())
                print("--- program and driver output, last lines ---\n" + "\n".join(run.output().splitlines()[-40:]))
            run.kill_program()
        self.profile.remove()

    def start(self, extra_args=()):
        """The program under a WebDriver session that started it."""
        run = DriverRun(self.profile, extra_args)
        self.runs.append(run)
        return run

    def start_direct(self, extra_args=(), display=True, program=PROGRAM, env_changes=None):
        """The program started by the test itself; `attach()` adds a session. `program`
        is another executable to start; `env_changes` sets (or, with None, removes)
        variables of its environment."""
        run = DirectRun(self.profile, extra_args, display, program, env_changes)
        self.runs.append(run)
        return run


class RadioServer:
    """The stand-in radio server (tools/radio_server/server.py) on 127.0.0.1 with its
    throw-away authority, driven through its control lines; it ends with its input."""

    def __init__(self):
        self.process = subprocess.Popen(
            [PYTHON, "-u", os.path.join(ROOT, "tools", "radio_server", "server.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = self._line()
        self.address, self.ca_file = ready["address"], ready["ca_file"]

    def _line(self):
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the stand-in radio server ended")
        return __import__("json").loads(line)

    def command(self, cmd, **args):
        self.process.stdin.write(__import__("json").dumps(dict(cmd=cmd, **args)) + "\n")
        self.process.stdin.flush()
        reply = self._line()
        if not reply.get("ok"):
            raise RuntimeError("%s failed: %s" % (cmd, reply))
        return reply

    def write_radio_conf(self, profile, password):
        """The program's settings file for this server, private as it must be."""
        folder = os.path.join(profile.dirs["config"], "orvanta-lumirel")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "radio.conf")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write("[radio]\naddress = %s\npassword = %s\nca-file = %s\n" % (self.address, password, self.ca_file))
        return path

    def stop(self):
        with contextlib.suppress(Exception):
            self.process.stdin.close()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# Sound: what the program really played, recorded from a null sink of the test's own.

ANALYZE_FILE = os.environ.get("LUMIREL_ANALYZE_FILE", os.path.join(os.path.dirname(PROGRAM), "analyze_file"))
SCREENSHOTS = os.environ.get("LUMIREL_SCREENSHOTS", os.path.join(os.path.dirname(PROGRAM), "e2e-screenshots"))


SOUND_SERVER_SCRIPT = os.path.join(ROOT, "scripts", "sound-server.sh")


def without_sound(why):
    """Ends a test that needs sound where none can be had: skips it, or fails it where the
    run asks for every sound test (LUMIREL_REQUIRE_SOUND_SERVER=1, as scripts/test.sh sets
    it), since a run whose sound tests all skipped would pass while testing none of them."""
    if os.environ.get("LUMIREL_REQUIRE_SOUND_SERVER") == "1":
        raise AssertionError(why + " (LUMIREL_REQUIRE_SOUND_SERVER=1: no sound test may skip)")
    raise unittest.SkipTest(why)


def need_pulseaudio():
    """For a test that runs a PulseAudio server of its own (see without_sound)."""
    if not (shutil.which("pulseaudio") and shutil.which("pactl")):
        without_sound("pulseaudio and pactl are needed")


def sound_server():
    """The address ("unix:/…/native") of the tests' own PulseAudio server, which the
    tests' environment names (PULSE_SERVER, set by ctest, which starts the server). Run
    without it (python3 -m unittest here), the harness starts that server itself in the
    build folder beside the program and stops it when the tests end, so that a test
    never loads a sink into, or plays into, the user's own server. None where none can
    run."""
    def answers():
        try:
            return subprocess.run(["pactl", "info"], capture_output=True, timeout=STEP_TIMEOUT,
                                  env=dict(os.environ, LC_ALL="C")).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            return False

    if not os.environ.get("PULSE_SERVER") and shutil.which("pulseaudio"):
        folder = os.path.join(os.path.dirname(PROGRAM), "sound-server")
        subprocess.run(["bash", SOUND_SERVER_SCRIPT, "start", folder], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
        names = subprocess.run(["bash", SOUND_SERVER_SCRIPT, "env", folder], capture_output=True, text=True,
                               timeout=STEP_TIMEOUT).stdout
        os.environ.update(line.split("=", 1) for line in names.splitlines() if "=" in line)
        atexit.register(subprocess.run, ["bash", SOUND_SERVER_SCRIPT, "stop", folder],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
    server = os.environ.get("PULSE_SERVER")
    return server if server and answers() else None


class SoundSink:
    """A null sink of its own on the sound server, so parallel tests never mix their
    audio. `env()` sends a program's sound there (through ALSA's PulseAudio plug-in,
    whose client reads PULSE_SERVER and PULSE_SINK); `record()` takes what reached it
    from its monitor. Skips the test where no sound server can run (without_sound)."""

    RATE = 48000
    CHANNELS = 2

    def __init__(self):
        self.server = sound_server()
        if self.server is None:
            without_sound("the tests' own sound server cannot run here (pulseaudio and pactl are needed; "
                          "scripts/sound-server.sh starts it)")
        self.name = "lumirel_e2e_%d_%s" % (os.getpid(), os.urandom(4).hex())
        loaded = subprocess.run(
            ["pactl", "load-module", "module-null-sink", "sink_name=" + self.name, "rate=%d" % self.RATE,
             "channels=%d" % self.CHANNELS, "sink_properties=device.description=" + self.name],
            capture_output=True, text=True, timeout=STEP_TIMEOUT, env=self._pactl_env())
        if loaded.returncode != 0:
            raise RuntimeError("cannot load a null sink: " + loaded.stderr.strip())
        self.module = loaded.stdout.strip()

    def _pactl_env(self):
        return dict(os.environ, PULSE_SERVER=self.server)

    def env(self):
        return {"PULSE_SERVER": self.server, "PULSE_SINK": self.name}

    def record(self, path, seconds, timeout=STEP_TIMEOUT, threshold=0.01):
        """Records the sink's monitor into a WAV file: `seconds` of sound from the first
        frame louder than `threshold` (full scale 1) on, waiting for sound up to
        `timeout`. Returns the path."""
        import array
        import wave
        process = subprocess.Popen(
            ["parec", "-d", self.name + ".monitor", "--raw", "--format=s16le", "--rate=%d" % self.RATE,
             "--channels=%d" % self.CHANNELS, "--latency-msec=50"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self._pactl_env())
        frame_bytes = 2 * self.CHANNELS
        wanted = int(seconds * self.RATE) * frame_bytes
        limit = int(threshold * 32767)
        kept, pending = bytearray(), b""
        deadline = time.monotonic() + timeout
        try:
            while len(kept) < wanted:
                if time.monotonic() > deadline:
                    raise AssertionError("timed out waiting for %.1f s of sound on the sink (got %.2f s)"
                                         % (seconds, len(kept) / frame_bytes / self.RATE))
                chunk = process.stdout.read1(65536)
                if not chunk:
                    raise AssertionError("parec ended")
                data = pending + chunk
                whole = len(data) - len(data) % frame_bytes
                data, pending = data[:whole], data[whole:]
                if not kept:
                    samples = array.array("h", data)
                    loud = next((i for i, v in enumerate(samples) if abs(v) > limit), None)
                    if loud is None:
                        continue
                    data = data[(loud - loud % self.CHANNELS) * 2:]
                kept += data
        finally:
            end_process(process)
        with wave.open(path, "wb") as out:
            out.setnchannels(self.CHANNELS)
            out.setsampwidth(2)
            out.setframerate(self.RATE)
            out.writeframes(bytes(kept[:wanted]))
        return path

    def _pactl_lines(self, *args):
        done = subprocess.run(["pactl", "list", "short", *args], capture_output=True, text=True,
                              timeout=STEP_TIMEOUT, env=dict(self._pactl_env(), LC_ALL="C"))
        return [line.split("\t") for line in done.stdout.splitlines()] if done.returncode == 0 else []

    def inputs(self):
        """The ids of the streams that play into the sink now (a program's open device)."""
        index = [fields[0] for fields in self._pactl_lines("sinks") if len(fields) > 1 and fields[1] == self.name]
        return [fields[0] for fields in self._pactl_lines("sink-inputs") if len(fields) > 1 and fields[1:2] == index]

    def remove(self):
        subprocess.run(["pactl", "unload-module", self.module], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=STEP_TIMEOUT, env=self._pactl_env())


class OwnSoundServer:
    """A PulseAudio server of the test's own, with one null sink, under `folder`: the
    test can kill it by its PID, as a sound server that dies takes the program's open
    device with it, and start it again. Skips the test without pulseaudio (without_sound)."""

    SINK = "lumirel_own"

    def __init__(self, folder):
        need_pulseaudio()
        self.folder = folder
        self.socket = os.path.join(folder, "native")
        self.process = None
        self._log = None

    def _env(self):
        return dict(os.environ, PULSE_SERVER="unix:" + self.socket, HOME=self.folder,
                    PULSE_RUNTIME_PATH=os.path.join(self.folder, "runtime"), LC_ALL="C")

    def env(self):
        """Sends a program's ALSA output to the server's sink."""
        return {"PULSE_SERVER": "unix:" + self.socket, "PULSE_SINK": self.SINK}

    def start(self):
        os.makedirs(os.path.join(self.folder, "runtime"), exist_ok=True)
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.socket)  # a killed server leaves its socket behind
        self._log = open(os.path.join(self.folder, "pulseaudio.log"), "ab")
        # -n: none of the default modules; no cookie: the program's client has none.
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--log-target=stderr",
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
             "--load=module-null-sink sink_name=%s rate=48000 channels=2" % self.SINK],
            stdout=self._log, stderr=self._log, env=self._env())
        wait_until(lambda: subprocess.run(["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          timeout=STEP_TIMEOUT, env=self._env()).returncode == 0,
                   "the own sound server to answer")

    def inputs(self):
        """The ids of the streams that play into the server now (a program's open device)."""
        done = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True,
                              timeout=STEP_TIMEOUT, env=self._env())
        return [line.split("\t")[0] for line in done.stdout.splitlines()] if done.returncode == 0 else []

    def kill(self):
        """Kills the server by its PID; what plays into it loses its device."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(STEP_TIMEOUT)
        self.process = None
        if self._log is not None:
            self._log.close()
            self._log = None

    stop = kill


def measured_pitch(path):
    """The project's analysis of an audio file: the answer's JSON as a dict."""
    done = subprocess.run([ANALYZE_FILE, path], capture_output=True, text=True, timeout=STEP_TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("analyze_file failed: " + done.stderr.strip())
    return __import__("json").loads(done.stdout.strip().splitlines()[-1])
