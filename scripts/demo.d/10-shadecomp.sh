#!/usr/bin/env bash
# demo: shader compiler: a precompiled binary loads; a GLSL ES vertex shader compiles to back-end instructions; one with a counted loop compiles with the loop unrolled; a broken fragment shader shows the front end's diagnostics
# Each compile prints its status, log and back-end object; the loop shader's
# incoming source is printed too. The broken shader is expected to fail, and
# the step checks that it fails for those reasons.
set -euo pipefail
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/scripts/demo-lib.sh"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
samples="$top/shadecomp/tools/samples"

"$build/bin/qxcompile" -k 5 "$samples/triangle.bin"
"$build/bin/qxcompile" -k 1 "$samples/triangle.vert"
env QXCOMPILE_PRINT_SOURCE=1 "$build/bin/qxcompile" -k 1 "$samples/blur.vert"
expect_failure 1 \
  "(8:0) : error : the component: 'z' beyond the specified vector type" \
  "(9:0) : error : require more expressions" \
  "(10:0) : error : require a l-value expression" -- \
  "$build/bin/qxcompile" -k 2 "$samples/broken.frag"
