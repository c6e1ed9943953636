#!/usr/bin/env python3
"""Checks that every test file compiles on its own.

The test files of one folder are compiled together as one unit (tests/CMakeLists.txt), so
a file can come to use a helper or an include of a file before it in its unit and still
build. This compiles each file alone, syntax only, with the very flags of its unit in
BUILD_DIR's compile_commands.json; it prints the compiler's words for each file that does
not compile and fails.

  compile-tests-alone.py BUILD_DIR [TEST_FILE...]   the files given, else every test file
                                                    that shares its unit with another
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

UNITY_SOURCE = re.compile(r"/Unity/unity_[0-9]+_cxx\.cxx$")
INCLUDED = re.compile(r'^#include "(.+_test\.cpp)"$', re.MULTILINE)
# One file's compile is bounded, so that a compiler that hangs fails the check.
COMPILE_TIMEOUT_S = 600


def commands_of_test_files(build_dir):
    """{test file: (directory, arguments, unity file)} from the unity units' compile commands."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        if not UNITY_SOURCE.search(entry["file"]):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        with open(entry["file"]) as f:
            for test_file in INCLUDED.findall(f.read()):
                commands[os.path.realpath(test_file)] = (entry["directory"], arguments, entry["file"])
    return commands


def alone(arguments, unity_file, test_file):
    """The unit's arguments with the test file as the only source, syntax only."""
    out = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if argument in ("-c", "-MD", "-MMD", unity_file):
            continue
        out.append(argument)
    return out + ["-fsyntax-only", test_file]


def check(directory, arguments, unity_file, test_file):
    try:
        done = subprocess.run(alone(arguments, unity_file, test_file), cwd=directory, capture_output=True,
                              text=True, timeout=COMPILE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return test_file, "the compiler did not finish within %d s" % COMPILE_TIMEOUT_S
    return test_file, (done.stdout + done.stderr) if done.returncode != 0 else None


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    commands = commands_of_test_files(argv[1])
    if not commands:
        print("compile-tests-alone: no unity units in %s/compile_commands.json" % argv[1], file=sys.stderr)
        return 2
    # A file alone in its unit is compiled alone by the build itself.
    shared = [f for f in commands if sum(1 for c in commands.values() if c[2] == commands[f][2]) > 1]
    wanted = [os.path.realpath(f) for f in argv[2:]] or sorted(shared)
    unknown = [f for f in wanted if f not in commands]
    if unknown:
        print("compile-tests-alone: in no test executable's unit: " + ", ".join(unknown), file=sys.stderr)
        return 2
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for test_file, words in pool.map(lambda f: check(*commands[f], f), wanted):
            if words is not None:
                failed += 1
                print("=== %s does not compile on its own:\n%s" % (test_file, words), file=sys.stderr)
    print("compile-tests-alone: %d of %d test files compile on their own" % (len(wanted) - failed, len(wanted)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
