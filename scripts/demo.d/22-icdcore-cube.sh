#!/usr/bin/env bash
# demo: Vulkan driver draws: a lit, textured, depth-tested cube through the real loader on the simulated GPU, written as a PPM beside lavapipe's image of the same program; the step fails when they differ
# Both images go into the build folder (cube.ppm and cube-lavapipe.ppm); the
# program compares them texel for texel and says where they first differ.
set -euo pipefail
build="$1"
"$build/bin/icdcore_cube" "$build"
