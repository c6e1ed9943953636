#!/usr/bin/env python3
"""The command console's resident memory over many play/stop cycles of each source,
into the real sound device (ALSA default; here the PulseAudio null sink):

  local-flac   play_local_track {"path": <FLAC>, "targetHz": 432} / stop_local
  local-wav    play_local_track {"path": <WAV>, "targetHz": 432} / stop_local
  stimmton     start_stimmton {"hz": 432} / stop_stimmton
  stream       play_stream / stop_stream          (the stand-in radio server's live stream)
  ondemand     play_ondemand_track {"url": <FLAC>, "targetHz": 432} / stop_ondemand
  mixed        eight commands drawn from all twenty (seeded), then every stop: a start
               while another source plays, seeks, the analysis, the catalogue, ...

One console per source, run with --sequential (each answer before the next line). A
cycle is the start, a short play (--play-ms), the stop. VmRSS is read from /proc after
--warmup cycles and again after --cycles more; the difference, per cycle and in total,
is the figure. The reference is the console idle after its first cycle: a console that
keeps nothing of a cycle stays within a few MiB of the row's first figure.
Threads and open descriptors are printed beside, as they should return to their start.
The files are 440 Hz sines of --track-seconds (44.1 kHz stereo); songs of minutes make
the analysis and the decoder take blocks of megabytes, as a music folder does. Nothing
is asserted. To compare the allocator's settings, pass them with --env, e.g.
MALLOC_MMAP_THRESHOLD_=262144 MALLOC_TRIM_THRESHOLD_=1048576 (the console sets these
itself at its start, so --env changes them only for an older build).

  console_memory_bench.py [--sources NAME ...] [--warmup 50] [--cycles 200] [--play-ms 200]
                          [--track-seconds 3] [--virtual-device] [--env NAME=VALUE ...]
Environment: LUMIREL_CONSOLE (default build/default/command_console).
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONSOLE = os.environ.get("LUMIREL_CONSOLE", os.path.join(ROOT, "build", "default", "command_console"))
SERVER = os.path.join(ROOT, "tools", "radio_server", "server.py")
PASSWORD = "bench-wolke7"
TRACK_PATH = "/media/bench.flac"
SOURCES = ["local-flac", "local-wav", "stimmton", "stream", "ondemand", "mixed"]
STOPS = ["stop_stream", "stop_ondemand", "stop_local", "stop_stimmton"]


class RadioServer:
    """The stand-in server with a live stream and one catalogue track."""

    def __init__(self, work, seconds):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--state-dir", os.path.join(work, "station")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        ready = json.loads(self.proc.stdout.readline())
        self.address, self.ca_file = ready["address"], ready["ca_file"]
        self.command({"cmd": "live_config", "password": PASSWORD})
        self.command({"cmd": "track", "path": TRACK_PATH, "hz": 428.7, "seconds": seconds, "rate": 44100, "channels": 2})

    def command(self, c):
        self.proc.stdin.write(json.dumps(c) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if not reply.get("ok"):
            raise SystemExit(f"radio server: {c['cmd']}: {reply}")
        return reply

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class Console:
    def __init__(self, args, env):
        self.proc = subprocess.Popen([CONSOLE, "--sequential", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(env.get("BENCH_CONSOLE_STDERR", os.devnull), "w"), text=True, env=env)

    def ask(self, line, failures_allowed=False):
        """The answer to one command; events in between are skipped."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            out = self.proc.stdout.readline()
            if not out:
                raise SystemExit(f"the console ended at: {line}")
            if not out.startswith("{"):
                continue  # a wrapper's own lines (heaptrack's)
            answer = json.loads(out)
            if "event" in answer:
                continue
            if "error" in answer and not failures_allowed:
                raise SystemExit(f"{line}: {answer['error']}")
            return answer

    def sample(self):
        """(VmRSS MiB, threads, open descriptors)."""
        pid = self.proc.pid
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f)
        rss_mib = int(fields["VmRSS"].split()[0]) / 1024.0
        return rss_mib, int(fields["Threads"]), len(os.listdir(f"/proc/{pid}/fd"))

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def cycle_lines(source, work, server):
    local = {"local-flac": os.path.join(work, "bench.flac"), "local-wav": os.path.join(work, "bench.wav")}
    if source in local:
        return f'play_local_track {json.dumps({"path": local[source], "targetHz": 432})}', "stop_local"
    if source == "stimmton":
        return 'start_stimmton {"hz": 432}', "stop_stimmton"
    if source == "stream":
        return "play_stream", "stop_stream"
    url = f"https://{server.address}{TRACK_PATH}"
    return f'play_ondemand_track {json.dumps({"url": url, "targetHz": 432})}', "stop_ondemand"


def mixed_lines(work, server):
    """Every command with arguments that work, and a few that fail."""
    flac, wav = os.path.join(work, "bench.flac"), os.path.join(work, "bench.wav")
    url = f"https://{server.address}{TRACK_PATH}"
    j = json.dumps
    return [
        "play_stream", "stop_stream", "get_now_playing", "fetch_ondemand_library",
        f"play_ondemand_track {j({'url': url, 'targetHz': 432})}", "stop_ondemand", "get_ondemand_position",
        'seek_ondemand {"positionMs": 1500}', f"scan_local_directory {j({'path': work})}",
        f"analyze_local_track {j({'path': flac})}", f"play_local_track {j({'path': flac, 'targetHz': 432})}",
        f"play_local_track {j({'path': wav, 'sourceHz': 440, 'targetHz': 440})}", "stop_local",
        "get_local_position", 'seek_local {"positionMs": 1000}', "toggle_schumann", "get_schumann_hz",
        'start_stimmton {"hz": 432}', "stop_stimmton", "get_tageston", "get_tageston_cached",
        f"play_local_track {j({'path': work + '/missing.flac'})}",
    ]


def run_source(source, args, work, server, env):
    console_args = ["--address", server.address, "--password-file", os.path.join(work, "password"),
                    "--ca-file", server.ca_file]
    if args.virtual_device:
        console_args.append("--virtual-device")
    console = Console(console_args, env)
    draw = random.Random(7)
    lines = mixed_lines(work, server)
    start, stop = (None, None) if source == "mixed" else cycle_lines(source, work, server)

    def cycles(n):
        for _ in range(n):
            if source == "mixed":
                for _ in range(8):
                    console.ask(draw.choice(lines), failures_allowed=True)
                    time.sleep(draw.random() * args.play_ms / 1000.0)
                for line in STOPS:
                    console.ask(line)
                continue
            console.ask(start)
            time.sleep(args.play_ms / 1000.0)
            console.ask(stop)

    began = time.monotonic()
    cycles(1)
    first = console.sample()
    cycles(args.warmup - 1)
    warm = console.sample()
    cycles(args.cycles)
    end = console.sample()
    wall = time.monotonic() - began
    code = console.close()
    grown = end[0] - warm[0]
    print(f"  {source:<11} {first[0]:8.1f} {warm[0]:8.1f} {end[0]:8.1f} {grown:+8.1f} "
          f"{grown * 1024 / args.cycles:+9.1f} {first[1]:>4}/{end[1]:<4} {first[2]:>4}/{end[2]:<4} "
          f"{wall:7.0f} {code:>4}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", nargs="+", choices=SOURCES, default=SOURCES)
    parser.add_argument("--warmup", type=int, default=50)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--play-ms", type=int, default=200)
    parser.add_argument("--track-seconds", type=float, default=3)
    parser.add_argument("--virtual-device", action="store_true")
    parser.add_argument("--env", nargs="*", default=[], help="NAME=VALUE for the console")
    args = parser.parse_args()
    if not os.path.exists(CONSOLE):
        raise SystemExit(f"{CONSOLE} is not built")
    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value

    with tempfile.TemporaryDirectory(prefix="console-memory-bench-") as work:
        with open(os.path.join(work, "password"), "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(os.path.join(work, "password"), 0o600)
        for name in ("bench.flac", "bench.wav"):
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(work, name),
                            "synth", str(args.track_seconds), "sine", "440"], check=True)
        server = RadioServer(work, args.track_seconds)
        try:
            device = "virtual device" if args.virtual_device else "ALSA default"
            print(f"  {CONSOLE}, {device}, {args.track_seconds:g} s tracks, {args.play_ms} ms a play, "
                  f"{' '.join(args.env) or 'no allocator settings given'}")
            print(f"  {'source':<11} {'1st MiB':>8} {f'@{args.warmup}':>8} {f'@{args.warmup + args.cycles}':>8} "
                  f"{'grown':>8} {'KiB/cyc':>9} {'threads':>9} {'fds':>9} {'wall s':>7} {'exit':>4}")
            for source in args.sources:
                run_source(source, args, work, server, env)
        finally:
            server.close()


if __name__ == "__main__":
    main()
