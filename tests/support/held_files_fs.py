#!/usr/bin/python3
"""A read-only file system that mirrors a folder and makes chosen files read as a bad disk
does: a read that does not return (a hard-mounted share whose server is gone, a USB disk
that retries) or one that takes seconds (a NAS over a slow line).

    held_files_fs.py SOURCE MOUNTPOINT [--hold NAME]... [--hold-after NAME=BYTES]...
                     [--hold-range NAME=FROM:TO]...
                     [--slow NAME=SECONDS]... [--release-file PATH] [--ready-file PATH]
                     [--held-log PATH]

  --hold NAME             every read of the file NAME (relative to SOURCE) waits until
                          the reads are released
  --hold-after NAME=BYTES reads of NAME from byte BYTES on wait likewise (its head reads)
  --hold-range NAME=FROM:TO reads of NAME that touch bytes FROM to TO (not included) wait
                          likewise: its head and its tail read, as a player opening it
                          reads them, and its reads stall once playing reaches FROM
  --slow NAME=SECONDS     every read of NAME takes SECONDS first
  --release-file PATH     once this file exists, the waiting reads and every later one
                          read normally (without it, held reads wait until the end)
  --ready-file PATH       written (with this process's id) once the file system is mounted
  --held-log PATH         one line ("NAME OFFSET") appended as each read begins to wait,
                          so a test knows that a reader sits in a held read

SIGTERM or SIGINT unmounts and ends once no read is held (release them first). Should this
process be killed, the kernel fails every read still waiting on it (ENOTCONN), so nothing
in a test stays blocked for good; `fusermount -u -z MOUNTPOINT` then removes the dead
mount. (The FUSE loop holds the main thread, so Python's own signal handlers never run:
release goes through a file.)

Reads go to this process one by one (direct_io: no page cache, no read-ahead), so a
slow file is slow at every read. Needs Debian's fuse3 and python3-fusepy.
"""

import argparse
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class HeldFiles(Operations):
    def __init__(self, source, hold, hold_after, slow, release_file, ready_file, held_log=None, hold_range=None):
        self.source = os.path.realpath(source)
        self.hold = {"/" + name.strip("/") for name in hold}
        self.hold_after = {"/" + name.strip("/"): offset for name, offset in hold_after.items()}
        self.hold_range = {"/" + name.strip("/"): span for name, span in (hold_range or {}).items()}
        self.slow = {"/" + name.strip("/"): seconds for name, seconds in slow.items()}
        self.release_file = release_file
        self.ready_file = ready_file
        self.held_log = held_log

    def _released(self):
        return self.release_file and os.path.exists(self.release_file)

    def _wait_for_release(self, path, offset):
        if self._released():
            return
        if self.held_log:
            with open(self.held_log, "a") as log:
                log.write("%s %d\n" % (path.lstrip("/"), offset))
        while not self._released():
            time.sleep(0.05)

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def init(self, path):
        if self.ready_file:
            with open(self.ready_file, "w") as ready:
                ready.write(str(os.getpid()))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        try:
            return [".", ".."] + os.listdir(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        try:
            return os.open(self._real(path), os.O_RDONLY)
        except OSError as e:
            raise FuseOSError(e.errno)

    def _held(self, path, size, offset):
        if path in self.hold or (path in self.hold_after and offset + size > self.hold_after[path]):
            return True
        span = self.hold_range.get(path)
        return span is not None and offset < span[1] and offset + size > span[0]

    def read(self, path, size, offset, fh):
        if self._held(path, size, offset):
            self._wait_for_release(path, offset)
        if path in self.slow:
            time.sleep(self.slow[path])
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


class Mount:
    """The file system in a process of its own, for the window tests:

        with Mount(source, hold=["held.flac"], slow={"slow.flac": 1.0}) as mount:
            ...  # mount.path / "held.flac"; mount.held_reads(); mount.release()

    Leaving releases every held read, unmounts, and kills the file system should it not
    end (which fails the reads still waiting on it)."""

    def __init__(self, source, hold=(), hold_after=None, slow=None, hold_range=None):
        import pathlib
        import subprocess
        import tempfile
        self._work = pathlib.Path(tempfile.mkdtemp(prefix="lumirel-held-"))
        self.path = self._work / "mnt"
        self.path.mkdir()
        self._release = self._work / "release"
        self._held_log = self._work / "held"
        ready = self._work / "ready"
        args = ["/usr/bin/python3", os.path.abspath(__file__), str(source), str(self.path),
                "--release-file", str(self._release), "--ready-file", str(ready),
                "--held-log", str(self._held_log)]
        for name in hold:
            args += ["--hold", name]
        for name, offset in (hold_after or {}).items():
            args += ["--hold-after", "%s=%d" % (name, offset)]
        for name, seconds in (slow or {}).items():
            args += ["--slow", "%s=%s" % (name, seconds)]
        for name, (start, end) in (hold_range or {}).items():
            args += ["--hold-range", "%s=%d:%d" % (name, start, end)]
        self._process = subprocess.Popen(args)
        deadline = time.monotonic() + 30
        while not ready.exists():
            if self._process.poll() is not None:
                raise RuntimeError("the held-files file system ended before it was mounted "
                                   "(are fuse3 and python3-fusepy installed, is /dev/fuse there?)")
            if time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the held-files file system was not mounted within 30 s")
            time.sleep(0.02)

    def release(self):
        self._release.touch()

    def held_reads(self):
        """How many reads have begun to wait so far (each as a line "NAME OFFSET")."""
        try:
            return self._held_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        import shutil
        import subprocess
        self.release()
        self._process.terminate()
        try:
            self._process.wait(10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        subprocess.run(["fusermount", "-u", "-z", str(self.path)], stderr=subprocess.DEVNULL)
        shutil.rmtree(self._work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def byte_span(text):
    start, sep, end = text.partition(":")
    if not sep:
        raise ValueError("expected FROM:TO, got " + text)
    return int(start), int(end)


def name_value(text, kind):
    name, sep, value = text.rpartition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError("expected NAME=VALUE, got " + text)
    return name, kind(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--hold", action="append", default=[])
    parser.add_argument("--hold-after", action="append", default=[], type=lambda t: name_value(t, int))
    parser.add_argument("--slow", action="append", default=[], type=lambda t: name_value(t, float))
    parser.add_argument("--hold-range", action="append", default=[], type=lambda t: name_value(t, byte_span))
    parser.add_argument("--release-file")
    parser.add_argument("--ready-file")
    parser.add_argument("--held-log")
    args = parser.parse_args()

    fs = HeldFiles(args.source, args.hold, dict(args.hold_after), dict(args.slow), args.release_file,
                   args.ready_file, args.held_log, dict(args.hold_range))
    FUSE(fs, args.mountpoint, foreground=True, nothreads=False, ro=True, direct_io=True,
         allow_other=False, default_permissions=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
