#!/usr/bin/env bash
# make demo: builds the tree and its benchmark programs (its output shown), then runs every step of
# scripts/demo.d/ on the built-in stand-in device through demo-steps.sh,
# which stops with an error at the first step that fails.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"
# The configuration `make test` uses too (Makefile), so that one build
# folder serves both and the second command builds nothing again.
read -r -a configure <<<"${CONFIGURE_FLAGS:--DCMAKE_BUILD_TYPE=Release -DTLM_WERROR=ON}"

echo "demo: building in $build"
cmake -S "$top" -B "$build" "${configure[@]}"
cmake --build "$build" -j "$jobs" --target all benchmarks

exec bash "$top/scripts/demo-steps.sh" "$build" "$top"/scripts/demo.d/*.sh
