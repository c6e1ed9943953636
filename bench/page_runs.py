"""What the page benchmarks share: the reference program, one driven start of a subject
under the benchmark's Xvfb, the page's start-up marks, a catalogue track played and
stopped against the stand-in station, and the memory of a program's processes."""

import collections
import contextlib
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import page  # noqa: E402

# The bare WebKitGTK window of bench/reference/ (same size, an empty page).
BARE = os.environ.get("LUMIREL_BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "default", "bench", "bare_webview"))

# The station's one catalogue track: long enough to be stopped while it plays.
TRACK_ID = "satz"
TRACK_SECONDS = 30


@contextlib.contextmanager
def started(xvfb, program, browser_name, env=None, prepare=None):
    """`program` started on `xvfb` with a fresh profile and driven through WebDriver;
    ended, and its profile removed, when the block is left. `prepare(profile)` runs
    before the start (a station's settings file)."""
    profile = harness.Profile(xvfb.display)
    profile.extra_env.update(env or {})
    if prepare is not None:
        prepare(profile)
    run = harness.DriverRun(profile, program=program, browser_name=browser_name)
    try:
        yield run
    finally:
        run.quit()
        run.kill_program()
        profile.remove()


def startup_marks(run, needed):
    """The page's marks (ms since 1970) once every mark named in `needed` is in, with its
    first contentful paint where the browser reports one (an empty page has none)."""
    return harness.wait_until(
        lambda: run.driver.execute_script(
            """const [needed] = arguments;
               const m = window.__lumirelStartup;
               if (!(m && needed.every((name) => m[name]))) return null;
               const fcp = performance.getEntriesByName('first-contentful-paint')[0];
               return {...m, contentful: fcp ? performance.timeOrigin + fcp.startTime : null};""", list(needed)),
        "the page's start-up marks")


class Station:
    """The window tests' stand-in station with one catalogue track of `track_seconds`,
    and a null sink of its own for the sound (never the sound server's default sink);
    with `live`, also the live stream, its feed changing songs every few seconds.
    `prepare` gives a profile the station's settings and the sink."""

    SONGS = [{"artist": "Die Straßenmusikanten", "title": "Schöne Grüße aus Köln"},
             {"artist": "Clara Vogt", "title": "Drittes Stück"}]

    def __init__(self, track_seconds=TRACK_SECONDS, live=False):
        self.sink = harness.SoundSink()
        self.server = harness.RadioServer()
        if live:
            self.server.command("live_config", password=page.PASSWORD)
            steps = []
            for _ in range(500):
                for song in self.SONGS:
                    steps += [{"text": page.now_playing(song)}, {"wait_ms": 4000}]
            self.server.command("nowplaying_scripts", scripts=[{"steps": steps + [{"hold": True}]}])
        self.server.command("catalogue", rows=[page.catalogue_row(TRACK_ID, "Bruno Keller", "Langer Satz")])
        self.server.command("track", path="/media/%s.flac" % TRACK_ID, hz=428.7, seconds=track_seconds)

    def prepare(self, profile):
        self.server.write_radio_conf(profile, page.PASSWORD)
        profile.extra_env.update(self.sink.env())

    def close(self):
        self.server.stop()
        self.sink.remove()


def play_and_stop(run, seconds=3.0):
    """Plays the station's catalogue track from the catalogue tab for `seconds` once its
    time shows, and stops it; returns when the bar no longer shows a time."""
    def shows_time():
        return re.fullmatch(r"\d+:\d\d / \d+:\d\d", page.text(run, "[data-testid=player-time]") or "")

    page.select_tab(run, "Mediathek")
    harness.wait_until(lambda: page.text(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID),
                       "the catalogue to load")
    page.click(run, "[data-testid=library-row][data-track-id=%s]" % TRACK_ID)
    harness.wait_until(shows_time, "the track to play")
    time.sleep(seconds)
    page.click(run, "[data-testid=player-stop]")
    harness.wait_until(lambda: not shows_time(), "the stop")


def processes(pid):
    """The process and everything below it."""
    return [pid] + harness.descendants(pid)


def memory_kib(pid):
    """Peak RSS (summed VmHWM), PSS and its anonymous part (what the processes allocated
    themselves, not shared with others on the machine through mapped files) of the
    process and everything below it."""
    hwm = pss = anon = 0
    for p in processes(pid):
        for line in harness._read("/proc/%d/status" % p).splitlines():
            if line.startswith("VmHWM:"):
                hwm += int(line.split()[1])
        for line in harness._read("/proc/%d/smaps_rollup" % p).splitlines():
            if line.startswith("Pss:"):
                pss += int(line.split()[1])
            elif line.startswith("Pss_Anon:"):
                anon += int(line.split()[1])
    return hwm, pss, anon


# Mapped files by what they are, first match wins (on the file's base name).
FILE_KINDS = [
    ("FFmpeg", re.compile(r"^lib(avcodec|avformat|avutil|swresample|swscale|avfilter|avdevice|postproc)\.")),
    ("SoundTouch", re.compile(r"^libSoundTouch")),
    ("ICU", re.compile(r"^libicu")),
    ("WebKit + JavaScriptCore", re.compile(r"^lib(webkit2gtk|javascriptcoregtk)")),
    ("GL / llvmpipe", re.compile(r"^(libLLVM|libgallium|.*_dri\.so|libGL|libEGL|libGLX|libglapi|libgbm|libdrm|"
                                 r"libepoxy|libvulkan|libGLdispatch)")),
    ("GTK / GDK / GLib / cairo / pango", re.compile(r"^lib(gtk|gdk|glib|gio|gobject|gmodule|cairo|pango|harfbuzz|"
                                                    r"pixman|atk|fribidi|gstreamer|gst)")),
    ("fonts", re.compile(r"(\.(ttf|otf|ttc|pfb|pcf|woff2?)(\.gz)?|\.cache-\d+|^libfreetype|^libfontconfig)$|"
                         r"^libfreetype|^libfontconfig")),
    ("TLS / curl / network", re.compile(r"^lib(ssl|crypto|curl|gnutls|nghttp|ssh|sodium|soup|psl|idn|gcrypt)")),
    ("sound (ALSA / PulseAudio)", re.compile(r"^lib(asound|pulse|sndfile|FLAC|opus|vorbis|ogg|mp3lame)")),
    ("C / C++ runtime", re.compile(r"^(libc\.|libstdc\+\+|libm\.|libgcc_s|ld-linux|libpthread)")),
    ("locale / GLib caches", re.compile(r"(locale-archive|gconv|\.mo$|mime\.cache|icon-theme\.cache|gschemas)")),
]


def _mapping_kind(name, before):
    """What a mapping of /proc/PID/smaps holds: a named kernel area, a file's kind, or
    for anonymous memory a thread stack (behind its guard page), a malloc arena (inside
    its 64 MiB reservation) or other anonymous memory (the JavaScript heap and WebKit's
    own allocator among it in the web process)."""
    if name == "[heap]":
        return "[heap] (main malloc arena)"
    if name.startswith("[stack"):
        return "main thread stack"
    if name.startswith("["):
        return "kernel ([vdso], [vvar], ...)"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shared memory (memfd, /dev/shm)"
    if name.startswith("/dev/"):
        return "devices (" + name + ")"
    if name:
        base = os.path.basename(name.replace(" (deleted)", ""))
        for kind, pattern in FILE_KINDS:
            if pattern.search(base):
                return kind
        if base.startswith("orvanta-lumirel") or base == "bare_webview":
            return "the executable"
        return "other files and libraries"
    if before is not None:
        start, end, prev_perms, prev_name = before
        if prev_perms.startswith("---") and not prev_name and end - start <= 64 * 1024:
            return "thread stacks"
    return "anonymous"


def _arena_kind(mappings):
    """Glibc's thread arenas: anonymous read-write memory starting a 64 MiB aligned
    reservation whose rest is mapped without access."""
    arenas = set()
    for i, (start, end, perms, name, _) in enumerate(mappings):
        if name or not perms.startswith("rw") or start % (64 << 20):
            continue
        following = mappings[i + 1] if i + 1 < len(mappings) else None
        reserved = end - start
        if following and not following[3] and following[2].startswith("---") and following[0] == end:
            reserved += following[1] - following[0]
        if reserved == 64 << 20:
            arenas.add(i)
    return arenas


def process_kind(pid):
    name = harness.process_name(pid)
    return name if name.startswith("WebKit") else "UI process"


def breakdown_kib(pid):
    """PSS in KiB by (process kind, mapping kind) over the process and everything below it."""
    totals = collections.Counter()
    for p in processes(pid):
        proc = process_kind(p)
        mappings, current = [], None
        for line in harness._read("/proc/%d/smaps" % p).splitlines():
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
            if head:
                current = [int(head.group(1), 16), int(head.group(2), 16), head.group(3), head.group(4), 0]
                mappings.append(current)
            elif line.startswith("Pss:") and current is not None:
                current[4] = int(line.split()[1])
        arenas = _arena_kind(mappings)
        for i, (start, end, perms, name, pss) in enumerate(mappings):
            if not pss:
                continue
            if i in arenas:
                kind = "malloc thread arenas"
            else:
                before = tuple(mappings[i - 1][:4]) if i and mappings[i - 1][1] == start else None
                kind = _mapping_kind(name, before)
            totals[(proc, kind)] += pss
    return totals
