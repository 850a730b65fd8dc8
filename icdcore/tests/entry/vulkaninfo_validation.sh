#!/bin/bash
# vulkaninfo, through the Vulkan loader and with the Khronos validation layer
# enabled, queries everything the driver answers (summary, the full text
# report and the JSON profile with every format): each run must exit 0 and
# print no loader ERROR and no validation error. The one tolerated pair of
# loader lines is vulkaninfo's own probe of device-group presentation (the
# text report's device-group section creates a device with VK_KHR_swapchain
# and VK_KHR_device_group and accepts VK_ERROR_EXTENSION_NOT_PRESENT; the
# driver does not offer VK_KHR_device_group).
# A missing validation layer fails the run (the loader refuses the instance).
# Argument: the manifest of this build's driver.
set -u -o pipefail
manifest=$1
layer_json=/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json
[ -f "$layer_json" ] || { echo "the Khronos validation layer is not installed ($layer_json)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
swapchain_probe='^ERROR: \[Loader Message\] Code 0 : (loader_validate_device_extensions: Device extension VK_KHR_device_group not supported by selected physical device or enabled layers\.|vkCreateDevice: Failed to validate extensions in list)$'
# In sanitizer builds vulkaninfo gets the sanitizer runtime first (the build
# sets TLM_SANITIZER_RUNTIME), since it loads our instrumented driver.
preload=()
[ -z "${TLM_SANITIZER_RUNTIME:-}" ] || preload=("LD_PRELOAD=$TLM_SANITIZER_RUNTIME")
status=0
for mode in --summary --json ""; do
    env "${preload[@]}" VK_DRIVER_FILES="$manifest" VK_LOADER_LAYERS_DISABLE='~implicit~' \
        VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
        vulkaninfo $mode >out.txt 2>err.txt
    rc=$?
    echo "vulkaninfo ${mode:-(text)}: exit $rc, $(wc -l <out.txt) lines"
    [ $rc -eq 0 ] || { echo "vulkaninfo ${mode:-(text)} exited with $rc"; cat err.txt; status=1; }
    grep -q 'adding layers "VK_LAYER_KHRONOS_validation"' err.txt ||
        { echo "the validation layer was not added"; status=1; }
    bad=$(cat err.txt out.txt | grep -E 'ERROR|Validation Error|Validation Warning' || true)
    if [ -z "$mode" ]; then
        bad=$(grep -Ev "$swapchain_probe" <<<"$bad" || true)
    fi
    if [ -n "$bad" ]; then
        echo "errors from vulkaninfo ${mode:-(text)}:"
        echo "$bad"
        status=1
    fi
done
profile=$(ls VP_VULKANINFO_*.json 2>/dev/null | head -1)
[ -n "$profile" ] && grep -q '"VkPhysicalDeviceProperties"' "$profile" ||
    { echo "no JSON profile with the device's properties"; status=1; }
[ -n "$profile" ] && grep -q '"VK_FORMAT_R8G8B8A8_UNORM"' "$profile" ||
    { echo "the JSON profile lacks the format answers"; status=1; }
exit $status
