#!/usr/bin/env bash
# demo: Vulkan driver through the real loader: vulkaninfo --summary loads it by this build's manifest and lists the device
# The loader's own messages about the driver go to standard error and are
# shown; of the summary, the device section is printed.
set -euo pipefail
build="$1"
out="$(VK_DRIVER_FILES="$build/icd.json" VK_LOADER_LAYERS_DISABLE='~implicit~' vulkaninfo --summary)"
devices="$(sed -n '/^Devices:/,$p' <<<"$out")"
if ! grep -q 'deviceName *= Brightfold' <<<"$devices"; then
  printf '%s\n' "$out"
  echo "demo: vulkaninfo listed no Brightfold device" >&2
  exit 1
fi
printf '%s\n' "$devices"
