#!/bin/bash
# vulkaninfo through the Vulkan loader prints the same report (summary, full
# text and JSON profile) with the validation layer current (TLM_TRACE=3) as
# without it, and both runs exit 0.
# Argument: the manifest of this build's driver.
set -u -o pipefail
manifest=$1
command -v vulkaninfo >/dev/null || { echo "vulkaninfo is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
preload=()
[ -z "${TLM_SANITIZER_RUNTIME:-}" ] || preload=("LD_PRELOAD=$TLM_SANITIZER_RUNTIME")
status=0
for mode in --summary "" --json; do
    for run in plain layer; do
        mkdir -p "$run" && cd "$run" || exit 1
        trace=()
        [ "$run" = layer ] && trace=("TLM_TRACE=3")
        env -u TLM_TRACE "${preload[@]}" "${trace[@]}" VK_DRIVER_FILES="$manifest" \
            VK_LOADER_LAYERS_DISABLE='~implicit~' vulkaninfo $mode >out.txt 2>/dev/null
        rc=$?
        [ $rc -eq 0 ] || { echo "vulkaninfo ${mode:-(text)} ($run) exited with $rc"; status=1; }
        cd ..
    done
    lines=$(wc -l <plain/out.txt)
    [ "$mode" = --json ] && lines=$(cat plain/VP_VULKANINFO_*.json 2>/dev/null | wc -l)
    [ "$lines" -gt 20 ] || { echo "vulkaninfo ${mode:-(text)} printed only $lines lines"; status=1; }
    if ! diff -u plain/out.txt layer/out.txt; then
        echo "vulkaninfo ${mode:-(text)} differs under the validation layer"
        status=1
    fi
    if [ "$mode" = --json ]; then
        if ! diff -u plain/VP_VULKANINFO_*.json layer/VP_VULKANINFO_*.json; then
            echo "the JSON profile differs under the validation layer"
            status=1
        fi
    fi
    echo "vulkaninfo ${mode:-(text)}: $lines lines, same under the layer"
done
exit $status
