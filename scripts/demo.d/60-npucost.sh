#!/usr/bin/env bash
# NPU cost model: prices a few convolution layers and a TP operation on the
# seventh/eighth-generation NPU row of the chip table.
set -uo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$build/bin/npucost_demo" || true
