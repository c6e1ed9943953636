#!/usr/bin/env python3
"""retune_wav's peak resident memory against the length of its input, beside sox doing
the same work on the same file:

  retune_wav in.wav out.wav                                (+13.3 cents, 192 kHz)
  sox in.wav -r 192000 out_sox.wav pitch 13.3 rate -v      (the reference)

on 60 s and on 10 min of 44.1 kHz 16-bit stereo (a 440 Hz sine made by sox). A tool
that writes as it goes keeps the same peak for both lengths. One more row: retune_wav
refusing its command line, which loads the same libraries and does no work, so the
rest of its peak is what the chain itself uses. Peaks come from GNU time (its %M);
sox writes 16-bit, retune_wav 32-bit. Figures are printed with ratios to sox; nothing
is asserted.

  retune_wav_memory_bench.py [--runs N] [--seconds S ...]
Environment: LUMIREL_RETUNE_WAV (default build/default/retune_wav).
"""

import argparse
import os
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.environ.get("LUMIREL_RETUNE_WAV", os.path.join(ROOT, "build", "default", "retune_wav"))
TIME = "/usr/bin/time"


def run(argv, work):
    """(peak RSS in MiB, wall seconds, exit status) of one run, its output discarded.

    The peak is read by GNU time: a child forked from this interpreter would start with
    the interpreter's own pages counted in its peak (about 11 MiB, more than sox needs).
    """
    report = os.path.join(work, "peak")
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        code = subprocess.run([TIME, "-f", "%M", "-o", report, *argv], stdout=null, stderr=null).returncode
    wall = time.monotonic() - start
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return peak_kib / 1024.0, wall, code


def best_of(argv, runs, out, work):
    """Smallest peak and wall time over `runs`; the output file is removed after each."""
    peaks, walls = [], []
    for _ in range(runs):
        peak, wall, code = run(argv, work)
        if os.path.exists(out):
            os.remove(out)
        if code != 0:
            raise SystemExit(f"{argv[0]} exited with {code}")
        peaks.append(peak)
        walls.append(wall)
    return min(peaks), min(walls)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--seconds", type=int, nargs="+", default=[60, 600])
    args = parser.parse_args()
    if not os.path.exists(TOOL):
        raise SystemExit(f"{TOOL} is not built")

    with tempfile.TemporaryDirectory(prefix="retune-wav-bench-") as work:
        idle_peak, _, _ = run([TOOL], work)  # usage error: exit 2 after loading everything
        print(f"  retune_wav without work (libraries loaded): {idle_peak:.1f} MiB")
        print(f"  {'input':>8} {'run':<12} {'peak MiB':>9} {'vs sox':>8} {'wall s':>8}")
        for seconds in args.seconds:
            source = os.path.join(work, f"in{seconds}.wav")
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source,
                            "synth", str(seconds), "sine", "440"], check=True)
            out = os.path.join(work, "out.wav")
            sox = ["sox", source, "-r", "192000", out, "pitch", "13.3", "rate", "-v"]
            sox_peak, sox_wall = best_of(sox, args.runs, out, work)
            tool_peak, tool_wall = best_of([TOOL, source, out], args.runs, out, work)
            label = f"{seconds} s"
            print(f"  {label:>8} {'retune_wav':<12} {tool_peak:9.1f} {tool_peak / sox_peak:7.2f}× {tool_wall:8.2f}")
            print(f"  {label:>8} {'sox':<12} {sox_peak:9.1f} {1.0:7.2f}× {sox_wall:8.2f}")
            os.remove(source)


if __name__ == "__main__":
    main()
