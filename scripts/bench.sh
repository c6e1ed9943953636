#!/usr/bin/env bash
# Builds the optimised preset and runs the benchmarks one after another, each printing
# its Google Benchmark table and then its summary with the ratios to its references.
# Without arguments all of bench/*_bench.cpp and bench/*_bench.py (the window
# benchmarks, run under an Xvfb of their own, and retune_wav's memory against sox);
# else the subjects named, e.g.
#   bash scripts/bench.sh sinc_resampler pitch_shifter retune_chain shell_startup retune_wav_memory
# alsa_output plays in real time through ALSA's "default" (about a minute):
# our output thread against a minimal ALSA writer, per thread, with the ratio; it needs
# a sound server and plays into the benchmarks' own (scripts/sound-server.sh, started
# here and stopped at the end), never into the user's; it skips itself without one.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

sound_dir=build/default/sound-server
bash scripts/sound-server.sh start "${sound_dir}" >/dev/null
trap 'bash scripts/sound-server.sh stop "${sound_dir}" >/dev/null' EXIT
while IFS= read -r line; do export "${line?}"; done < <(bash scripts/sound-server.sh env "${sound_dir}")

subjects=("$@")
if ((${#subjects[@]} == 0)); then
  for source in bench/*_bench.cpp bench/*_bench.py; do
    name=$(basename "${source}")
    name=${name%.*}
    subjects+=("${name%_bench}")
  done
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
for subject in "${subjects[@]}"; do
  echo
  echo "=== ${subject} ==="
  if [[ -f "bench/${subject}_bench.py" ]]; then
    # Debian's interpreter: python3-selenium is installed for it.
    /usr/bin/python3 -W ignore::DeprecationWarning "bench/${subject}_bench.py"
  else
    "build/default/bench/${subject}_bench"
  fi
done
