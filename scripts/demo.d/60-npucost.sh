#!/usr/bin/env bash
# demo: NPU cost model: cycles, bottleneck and DDR traffic of three convolution layers and a TP operation on the chip table's seventh/eighth-generation NPU row
set -euo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$build/bin/npucost_demo"
