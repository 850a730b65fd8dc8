#!/usr/bin/env bash
# The real Vulkan loader loads the driver through this build's manifest and
# vulkaninfo summarises the device on the stand-in GPU.
set -uo pipefail
build="$1"
VK_DRIVER_FILES="$build/icd.json" VK_LOADER_LAYERS_DISABLE='~implicit~' vulkaninfo --summary 2>/dev/null |
  sed -n '/^Devices:/,$p'
exit 0
