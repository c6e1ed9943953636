#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests: the page's unit tests (also
# with Debian 12's own Node.js), the whole suite in a normal build (each test in a
# process of its own, with the window tests under Xvfb; then every test file compiled on
# its own) and in an AddressSanitizer + UndefinedBehaviorSanitizer build (each test
# executable whole, its tests shuffled), and the tests labelled "concurrency" under
# ThreadSanitizer. Pass preset names to run only those.
# Each phase's wall time is printed at the end, whether the run passed or not.
set -euo pipefail
cd "$(dirname "$0")/.."

# A sound test that cannot reach the tests' own sound server fails instead of skipping:
# a run whose sound tests all skipped would pass having tested none of them.
export LUMIREL_REQUIRE_SOUND_SERVER=1

phases=()
phase_started=$SECONDS
run_started=$SECONDS
phase_name=""
# Starts the next phase, ending the one before.
phase() {
  if [[ -n "${phase_name}" ]]; then
    phases+=("$(printf '%-28s %4d:%02d' "${phase_name}" $(((SECONDS - phase_started) / 60)) $(((SECONDS - phase_started) % 60)))")
  fi
  phase_name=$1
  phase_started=$SECONDS
}
print_phases() {
  phase ""
  echo "=== wall time per phase ==="
  printf '%s\n' "${phases[@]}"
  printf '%-28s %4d:%02d\n' "all" $(((SECONDS - run_started) / 60)) $(((SECONDS - run_started) % 60))
}
trap print_phases EXIT

phase "packages (setup.sh)"
bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan)

jobs=$(nproc)
status=0

# The page: its packages exactly as the lock file has them (every build embeds the page),
# then its unit tests.
phase "page: npm ci, unit tests"
echo "=== page (ui/) ==="
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
(cd ui && npx vitest run) || status=1
# The page again with Debian 12's own Node.js and npm, unpacked beside this machine's.
phase "page: Debian 12's Node.js"
bash scripts/check-debian-node.sh || status=1

for preset in "${presets[@]}"; do
  phase "${preset}: build"
  echo "=== ${preset} ==="
  # A build that runs out of room fails at some link step; this line says so at once.
  df -h . | awk 'NR == 2 { print "disk: " $4 " free of " $2 }'
  # Warnings fail CI's builds, so that none comes back; a user's own build only prints them.
  cmake --preset "${preset}" -DLUMIREL_WARNINGS_AS_ERRORS=ON >/dev/null
  if [[ "${preset}" == tsan ]]; then
    # ThreadSanitizer runs only the tests labelled "concurrency": build just those.
    cmake --build --preset "${preset}" -j "${jobs}" --target concurrency_tests
  else
    cmake --build --preset "${preset}" -j "${jobs}"
  fi
  phase "${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}" || status=1
  if [[ "${preset}" == default ]]; then
    # The tests compile folder by folder as one unit; each file must compile alone too.
    phase "${preset}: test files alone"
    python3 scripts/compile-tests-alone.py "build/${preset}" || status=1
  fi
done
exit ${status}
