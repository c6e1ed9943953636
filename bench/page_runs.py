"""What the page benchmarks share: the reference program, one driven start of a subject
under the benchmark's Xvfb, and the page's start-up marks."""

import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

# The bare WebKitGTK window of bench/reference/ (same size, an empty page).
BARE = os.environ.get("LUMIREL_BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "default", "bench", "bare_webview"))


@contextlib.contextmanager
def started(xvfb, program, browser_name, env=None, prepare=None):
    """`program` started on `xvfb` with a fresh profile and driven through WebDriver;
    ended, and its profile removed, when the block is left. `prepare(profile)` runs
    before the start (a radio.conf to write)."""
    profile = harness.Profile(xvfb.display)
    profile.extra_env.update(env or {})
    if prepare:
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
