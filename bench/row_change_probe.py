#!/usr/bin/env python3
"""How long one changed row takes to reach the screen with N own-music rows listed, in
the real window under an Xvfb of its own, for a few variants of the program's
environment:

  - "dom": one row's title text set straight in the DOM (no page script involved);
  - "hover": the pointer entering and leaving one row, as the page's own handlers see it;
  - each timed from the change to a timer queued in the next animation frame, so after
    that frame's style, layout and paint; and a bridge round trip sent right after the
    change.

  row_change_probe.py [--rows 50,1000,5000] [--variants base,noatbridge,...] [--repeats N]
Figures are printed; nothing is asserted.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

from library_list_bench import choose, make_folder, start, end
from page_runs import Station, harness

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "e2e"))
import page  # noqa: E402

VARIANTS = {
    "base": {},
    "noatbridge": {"NO_AT_BRIDGE": "1"},
    "gtk-a11y-none": {"GTK_A11Y": "none"},
    "compositing-on": {"LUMIREL_COMPOSITING": "on"},
    "compositing-off": {"LUMIREL_COMPOSITING": "off"},
}

MEASURE = """
const [kind, index, repeats] = arguments;
const done = (result) => { window.__probeResult = result; };
const rows = document.querySelectorAll('[data-testid=file-row]');
const row = rows[Math.min(index, rows.length - 1)];
const title = row.querySelector('[data-testid=row-title]');
const original = title.textContent;
const key = window.__lumirelBridgeKey;
const handler = window.webkit.messageHandlers.lumirel;
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const change = (i) => {
  if (kind === 'dom') title.textContent = i % 2 ? original + ' *' : original;
  else row.dispatchEvent(new MouseEvent(i % 2 ? 'mouseenter' : 'mouseleave'));
};
(async () => {
  const frame = [], bridge = [];
  for (let i = 1; i <= repeats; i++) {
    await settle(60);
    let start = performance.now();
    change(i);
    await painted();
    frame.push(performance.now() - start);
    await settle(60);
    start = performance.now();
    change(i + 1);
    await handler.postMessage({cmd: 'get_schumann_hz', args: '{}', key});
    bridge.push(performance.now() - start);
  }
  title.textContent = original;
  done({frame, bridge});
})();
"""


def measure(run, kind, repeats):
    run.driver.execute_script("window.__probeResult = undefined;" + MEASURE, kind, 0, repeats)
    return harness.wait_until(lambda: run.driver.execute_script("return window.__probeResult"), "the probe",
                              timeout=600, interval=0.2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default="50,1000,5000")
    parser.add_argument("--variants", default=",".join(VARIANTS))
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    counts = [int(n) for n in args.rows.split(",")]
    xvfb = harness.Xvfb()
    station = Station()
    root = tempfile.mkdtemp(prefix="lumirel-probe-")
    try:
        folder, _ = make_folder(root, max(counts))
        folders = {}
        for n in counts:
            sub = os.path.join(root, "n%d" % n)
            os.makedirs(sub)
            for name in sorted(os.listdir(folder))[:n]:
                os.link(os.path.join(folder, name), os.path.join(sub, name))
            folders[n] = sub
        print("%-16s %6s  %-6s %12s %12s" % ("variant", "rows", "change", "frame ms", "bridge ms"))
        for variant in args.variants.split(","):
            for n in counts:
                profile = harness.Profile(xvfb.display)
                station.prepare(profile)
                profile.extra_env.update(VARIANTS[variant])
                try:
                    run = start(profile)
                    try:
                        page.select_tab(run, "Eigene Musik")
                        choose(run, folders[n], n)
                        for kind in ("dom", "hover"):
                            got = measure(run, kind, args.repeats)
                            print("%-16s %6d  %-6s %12.1f %12.1f" % (variant, n, kind, statistics.median(got["frame"]),
                                                                     statistics.median(got["bridge"])), flush=True)
                    finally:
                        end(run)
                finally:
                    profile.remove()
    finally:
        shutil.rmtree(root, ignore_errors=True)
        station.close()
        xvfb.stop()


if __name__ == "__main__":
    main()
