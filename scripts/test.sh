#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests: the page's unit tests, the
# whole suite in a normal build (with the window tests under Xvfb) and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the tests labelled
# "concurrency" under ThreadSanitizer. Pass preset names to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan)

# The ALSA playback test needs a sound server; it skips itself where none runs.
if [[ -x scripts/start-sound-server.sh ]]; then
  bash scripts/start-sound-server.sh || echo "sound server could not be started; the ALSA test will skip"
fi

jobs=$(nproc)
status=0

# The page: its packages exactly as the lock file has them (every build embeds the page),
# then its unit tests.
echo "=== page (ui/) ==="
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
(cd ui && npx vitest run) || status=1

for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  # A build that runs out of room fails at some link step; this line says so at once.
  df -h . | awk 'NR == 2 { print "disk: " $4 " free of " $2 }'
  # Warnings fail CI's builds, so that none comes back; a user's own build only prints them.
  cmake --preset "${preset}" -DLUMIREL_WARNINGS_AS_ERRORS=ON >/dev/null
  if [[ "${preset}" == tsan ]]; then
    # ThreadSanitizer runs only the tests labelled "concurrency": build just those.
    targets=()
    while IFS= read -r file; do
      rel=${file#tests/}
      targets+=("$(echo "${rel%.cpp}" | tr / _)")
    done < <(grep -rl --include='*_test.cpp' '^// test-labels:.*concurrency' tests | sort)
    cmake --build --preset "${preset}" -j "${jobs}" --target "${targets[@]}"
  else
    cmake --build --preset "${preset}" -j "${jobs}"
  fi
  ctest --preset "${preset}" -j "${jobs}" || status=1
done
exit ${status}
