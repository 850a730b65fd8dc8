#!/usr/bin/env bash
# Reproduces the LeakSanitizer report inside lavapipe that
# scripts/lsan-suppressions.txt suppresses in the sanitizer test runs:
# builds scripts/lavapipe-leak/repro.cpp with AddressSanitizer, runs it on
# lavapipe through the Vulkan loader with the kernel's parameters (leaks)
# and with them zero (the kernel leaves at once: no leak), and runs it once
# under the validation layer, which must report nothing.
# Exit status 0: reproduced (the suppression is still needed); 1: not.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
icd=""
for f in /usr/share/vulkan/icd.d/lvp_icd.*.json; do [ -e "$f" ] && icd="$f"; done
[ -n "$icd" ] || { echo "no lavapipe ICD manifest (package mesa-vulkan-drivers)" >&2; exit 2; }
glslangValidator -V -S comp -o "$work/repro.spv" "$here/lavapipe-leak/repro.comp" >/dev/null
g++ -std=c++17 -Wall -Werror -g -O1 -fsanitize=address -fno-omit-frame-pointer \
  -o "$work/repro" "$here/lavapipe-leak/repro.cpp" -lvulkan -ldl
export VK_ICD_FILENAMES="$icd"
# The sanitizer test runs suppress this very report: not here.
unset LSAN_OPTIONS

echo "== validation layer"
ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
  "$work/repro" "$work/repro.spv" >"$work/validate.log" 2>&1
if grep -q "VUID\|Validation Error" "$work/validate.log"; then
  cat "$work/validate.log"
  echo "the reproduction makes invalid Vulkan calls: fix it first" >&2
  exit 2
fi
echo "no validation message"

echo "== zero parameters (the kernel leaves at once)"
if "$work/repro" "$work/repro.spv" --zero-parameters >"$work/zero.log" 2>&1; then
  echo "no leak"
else
  grep -E "SUMMARY|leak of" "$work/zero.log" || tail -5 "$work/zero.log"
fi

echo "== the kernel's parameters"
if "$work/repro" "$work/repro.spv" >"$work/leak.log" 2>&1; then
  echo "no leak: lavapipe gives its JIT state back; scripts/lsan-suppressions.txt can go"
  exit 1
fi
cat "$work/leak.log"
if grep -q "^Direct leak" "$work/leak.log" || ! grep -q "libvulkan_lvp.so" "$work/leak.log"; then
  echo "not the known lavapipe report (a direct leak, or none inside libvulkan_lvp.so)" >&2
  exit 1
fi
echo "reproduced: indirect leaks inside libvulkan_lvp.so only"
