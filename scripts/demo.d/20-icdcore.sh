#!/usr/bin/env bash
# The Vulkan core on the stand-in GPU: the SoC's 3D core, a product-named
# flagship, and an OpenGL ES 3.0 core that cannot run Vulkan.
set -uo pipefail
build="$1"
for row in 13 17 3; do
  echo "--- chip table row $row"
  KAL_GPU_CHIP_ROW=$row "$build/bin/icdcore_probe"
done
exit 0
