"""Runs one window-test module as ctest does (`run_module.py test_window`): its tests with
unittest's verbose output, then an exit status ctest reads: 0 when they passed, 1 when
one failed, and 77 when every test skipped itself (ctest shows the module as skipped,
not as passed)."""

import sys
import unittest

ALL_SKIPPED = 77


def main(module):
    tests = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    if not result.wasSuccessful():
        return 1
    # A class whose setUpClass skipped counts one skip and none of its tests as run.
    if result.skipped and result.testsRun <= len(result.skipped):
        print("run_module: every test of %s skipped itself" % module)
        return ALL_SKIPPED
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: run_module.py MODULE")
    sys.exit(main(sys.argv[1]))
