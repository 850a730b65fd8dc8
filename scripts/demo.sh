#!/usr/bin/env bash
# Builds the tree and runs each demonstration step on the built-in stand-in
# device. Each deliverable adds its own step as scripts/demo.d/NN-name.sh; a
# step gets the build folder as $1.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="$(nproc)"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

shopt -s nullglob
steps=("$top"/scripts/demo.d/*.sh)
if [ "${#steps[@]}" -eq 0 ]; then
  echo "demo: no demonstration steps yet"
  exit 0
fi
for step in "${steps[@]}"; do
  echo "=== $(basename "$step" .sh)"
  bash "$step" "$build"
done
