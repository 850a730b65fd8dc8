#!/usr/bin/env bash
# Reproduces the two LeakSanitizer reports of lavapipe that the sanitizer
# test runs meet, each with a standalone program that makes only valid
# Vulkan calls through the loader (the validation layer reports nothing):
#
# - compute (scripts/lavapipe-leak/repro.cpp): the JIT state of a compute
#   pipeline that samples a texture is not given back, with lavapipe still
#   loaded; scripts/lsan-suppressions.txt suppresses it. Run with the
#   kernel's parameters (leaks) and with them zero (the kernel leaves at
#   once: no leak). Then with scripts/lsan-suppressions.txt in force: the
#   JIT state alone is suppressed (nothing reported), while a buffer and a
#   sampler left alive (--forget-objects), allocated like every object of
#   the simulated GPU's shader core (common/lavapipealloc/
#   kal_lavapipe_alloc.cpp), are reported as two direct leaks.
# - draw (scripts/lavapipe-leak/draw.cpp): after a draw, blocks lavapipe
#   allocated stay referenced from its own data only, and are reported once
#   the loader unloads lavapipe with the instance. Run as is (reported, each
#   allocating frame inside lavapipe's mapped ranges the program printed)
#   and with lavapipe kept loaded (nothing reported). The shader compiler's
#   lavapipe runner and the loader judges' fixture keep lavapipe loaded for
#   this reason.
# Exit status 0: both reproduced (the suppression and the runners' pins are
# still needed) and the suppression hides no object of ours; 1: one is not,
# or the suppression hides a forgotten object; 2: the reproduction cannot
# run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
suppressions="$here/lsan-suppressions.txt"
allocator="$here/../common/lavapipealloc/kal_lavapipe_alloc.cpp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
icd=""
for f in /usr/share/vulkan/icd.d/lvp_icd.*.json; do [ -e "$f" ] && icd="$f"; done
[ -n "$icd" ] || { echo "no lavapipe ICD manifest (package mesa-vulkan-drivers)" >&2; exit 2; }
glslangValidator -V -S comp -o "$work/repro.spv" "$here/lavapipe-leak/repro.comp" >/dev/null
glslangValidator -V -S vert -o "$work/draw.vert.spv" "$here/lavapipe-leak/draw.vert" >/dev/null
glslangValidator -V -S frag -o "$work/draw.frag.spv" "$here/lavapipe-leak/draw.frag" >/dev/null
g++ -std=c++17 -Wall -Werror -g -O1 -fsanitize=address -fno-omit-frame-pointer \
  -I "$here/../common/lavapipealloc/include" -o "$work/repro" "$here/lavapipe-leak/repro.cpp" "$allocator" \
  -lvulkan -ldl
g++ -std=c++17 -Wall -Werror -g -O1 -fsanitize=address -fno-omit-frame-pointer \
  -o "$work/draw" "$here/lavapipe-leak/draw.cpp" -lvulkan -ldl
export VK_ICD_FILENAMES="$icd"
# The sanitizer test runs suppress this very report: not here.
unset LSAN_OPTIONS

echo "== validation layer"
ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
  "$work/repro" "$work/repro.spv" >"$work/validate.log" 2>&1
ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
  "$work/draw" "$work/draw.vert.spv" "$work/draw.frag.spv" >>"$work/validate.log" 2>&1
if ! grep -q "the draw wrote every pixel" "$work/validate.log" ||
    grep -q "VUID\|Validation Error" "$work/validate.log"; then
  cat "$work/validate.log"
  echo "the reproduction makes invalid Vulkan calls or does not run: fix it first" >&2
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
echo "compute reproduced: indirect leaks inside libvulkan_lvp.so only"

echo "== the kernel's parameters, with the sanitizer runs' suppressions"
if ! LSAN_OPTIONS="suppressions=$suppressions" "$work/repro" "$work/repro.spv" \
    >"$work/suppressed.log" 2>&1; then
  cat "$work/suppressed.log"
  echo "the suppressions leave part of lavapipe's JIT state reported" >&2
  exit 1
fi
echo "nothing reported: the JIT state is suppressed"

echo "== a buffer and a sampler of ours left alive, with the suppressions"
if LSAN_OPTIONS="suppressions=$suppressions" "$work/repro" "$work/repro.spv" --forget-objects \
    >"$work/forgot.log" 2>&1; then
  cat "$work/forgot.log"
  echo "the suppressions hide a buffer and a sampler never destroyed" >&2
  exit 1
fi
cat "$work/forgot.log"
grep -q "left alive" "$work/forgot.log" || { echo "the program failed" >&2; exit 1; }
# Each direct leak's allocating frame (the one after the sanitizer's
# allocator) is the shader core's object allocator, and the leaks count the
# buffer and the sampler, nothing else (equal stacks are one report of
# "N object(s)").
mapfile -t direct < <(awk '/^Direct leak/ { want = 1; objects = $(NF - 3); next }
  want && /^ *#1 0x/ { print objects, $4; want = 0 }' "$work/forgot.log")
count=0
for leak in "${direct[@]}"; do
  read -r objects frame <<<"$leak"
  if [ "$frame" != "kal_lavapipe_object_alloc" ]; then
    echo "a direct leak allocated from $frame, not from the object allocator" >&2
    exit 1
  fi
  count=$((count + objects))
done
if [ "$count" -ne 2 ]; then
  echo "$count objects reported as direct leaks, not the 2 left alive" >&2
  exit 1
fi
echo "both objects reported, allocated from kal_lavapipe_object_alloc"

echo "== a draw, lavapipe unloaded with the instance"
if "$work/draw" "$work/draw.vert.spv" "$work/draw.frag.spv" >"$work/draw.log" 2>&1; then
  echo "no leak report: lavapipe's draw state no longer outlives its unloading;" \
    "the shader compiler's lavapipe runner and the loader judges' fixture need not keep" \
    "lavapipe loaded"
  exit 1
fi
cat "$work/draw.log"
grep -q "every object destroyed" "$work/draw.log" || { echo "the draw program failed" >&2; exit 1; }
# lavapipe's mapped ranges, then each report's allocating frame (the one
# after the sanitizer's allocator): every one must lie inside lavapipe.
# Whether LeakSanitizer calls the block that held the others direct or
# indirect depends on what else of the process still points at it, so
# both kinds are checked alike.
mapfile -t ranges < <(sed -n 's/^lavapipe: \([0-9a-f]*\) \([0-9a-f]*\)$/\1 \2/p' "$work/draw.log")
mapfile -t callers < <(awk '/^(Direct|Indirect) leak/ { want = 1; next }
  want && /^ *#1 0x/ { print substr($2, 3); want = 0 }' "$work/draw.log")
[ "${#ranges[@]}" -gt 0 ] && [ "${#callers[@]}" -gt 0 ] ||
  { echo "no lavapipe ranges or no leak report to compare" >&2; exit 1; }
for caller in "${callers[@]}"; do
  inside=0
  for range in "${ranges[@]}"; do
    read -r low high <<<"$range"
    if (( 16#$caller >= 16#$low && 16#$caller < 16#$high )); then inside=1; fi
  done
  if [ "$inside" -eq 0 ]; then
    echo "the block allocated from 0x$caller was not allocated by lavapipe" >&2
    exit 1
  fi
done
echo "every reported block was allocated by lavapipe (${#callers[@]} blocks)"

echo "== the same draw, lavapipe kept loaded"
if ! "$work/draw" "$work/draw.vert.spv" "$work/draw.frag.spv" --keep-driver \
    >"$work/kept.log" 2>&1; then
  cat "$work/kept.log"
  echo "a leak with lavapipe kept loaded: not only lavapipe's unloading" >&2
  exit 1
fi
echo "nothing reported: the blocks stay referenced from lavapipe's own data"
echo "reproduced: both lavapipe reports"
