#!/usr/bin/env bash
# Builds the optimised preset and runs the benchmarks one after another, each printing
# its Google Benchmark table and then its summary with the ratios to its references.
# Without arguments all of bench/*_bench.cpp; else the subjects named, e.g.
#   bash scripts/bench.sh sinc_resampler pitch_shifter retune_chain
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

subjects=("$@")
if ((${#subjects[@]} == 0)); then
  for source in bench/*_bench.cpp; do
    name=$(basename "${source}" .cpp)
    subjects+=("${name%_bench}")
  done
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
for subject in "${subjects[@]}"; do
  echo
  echo "=== ${subject} ==="
  "build/default/bench/${subject}_bench"
done
