#!/bin/bash
# The Vulkan loader loads this build's driver through its manifest and
# vulkaninfo --summary reports the device: exit 0, API version 1.3 and the
# driver's version. Arguments: the manifest, the expected driver version.
set -u -o pipefail
manifest=$1
driver_version=$2
# In sanitizer builds vulkaninfo gets the sanitizer runtime first (the build
# sets TLM_SANITIZER_RUNTIME), since it loads our instrumented driver.
preload=()
[ -z "${TLM_SANITIZER_RUNTIME:-}" ] || preload=("LD_PRELOAD=$TLM_SANITIZER_RUNTIME")
out=$(env "${preload[@]}" VK_DRIVER_FILES="$manifest" VK_LOADER_LAYERS_DISABLE='~implicit~' vulkaninfo --summary 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || { echo "vulkaninfo exited with $rc"; exit 1; }
grep -Eq '^\s*apiVersion\s*= 1\.3\.0' <<<"$out" || { echo "no API version 1.3.0"; exit 1; }
grep -Eq "^\s*driverVersion\s*= ${driver_version//./\\.}\$" <<<"$out" || { echo "no driver version $driver_version"; exit 1; }
grep -Eq '^\s*deviceName\s*= Brightfold ' <<<"$out" || { echo "no device name"; exit 1; }
[ "$(grep -c '^GPU[0-9]' <<<"$out")" -eq 1 ] || { echo "expected exactly one device"; exit 1; }
