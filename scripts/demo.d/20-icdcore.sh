#!/usr/bin/env bash
# demo: Vulkan driver without the loader: the physical device on two chip-table rows, and the refusal of an OpenGL ES 3.0 core that cannot run Vulkan
# icdcore_probe creates an instance and prints the physical device; the chip
# comes from the stand-in GPU's KAL_GPU_CHIP_ROW (13: the SoC's 3D core,
# 17: a product-named flagship, 3: a core without Vulkan, which must fail).
set -euo pipefail
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/scripts/demo-lib.sh"
for row in 13 17; do
  echo "--- chip table row $row"
  KAL_GPU_CHIP_ROW=$row "$build/bin/icdcore_probe"
done
echo "--- chip table row 3"
expect_failure 1 "the chip cannot run Vulkan" -- env KAL_GPU_CHIP_ROW=3 "$build/bin/icdcore_probe"
