#!/usr/bin/env bash
# Shader compiler: a precompiled binary is loaded into a back-end object, and
# a GLSL ES vertex shader goes through the compile driver (with the incoming
# source printed), then a fragment shader with mistakes shows the front end's
# diagnostics; each compile's log and object are shown (code generation is not
# built yet, so a shader the front end accepts still ends with that message).
set -uo pipefail
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$build/bin/qxcompile" -k 5 "$top/shadecomp/tools/samples/triangle.bin" || true
QXCOMPILE_PRINT_SOURCE=1 "$build/bin/qxcompile" -k 1 "$top/shadecomp/tools/samples/triangle.vert" || true
"$build/bin/qxcompile" -k 2 "$top/shadecomp/tools/samples/broken.frag" || true
