#!/bin/bash
# vulkaninfo --summary through the real loader under the trace layer prints
# what it prints untraced. With TLM_TRACE=1 the driver's prints go to the
# KAL_PRINT_FILE and hold the traced negotiation; with TLM_TRACE=2 nothing
# is printed and the recording tracer's file lists the loader's calls,
# negotiation first. Arguments: the manifest, the recording tracer's folder.
set -u -o pipefail
manifest=$1
tracer_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# In sanitizer builds vulkaninfo gets the sanitizer runtime first (the build
# sets TLM_SANITIZER_RUNTIME), since it loads our instrumented driver.
preload=()
[ -z "${TLM_SANITIZER_RUNTIME:-}" ] || preload=("LD_PRELOAD=$TLM_SANITIZER_RUNTIME")
run() {
    env "${preload[@]}" VK_DRIVER_FILES="$manifest" VK_LOADER_LAYERS_DISABLE='~implicit~' "$@" \
        vulkaninfo --summary 2>&1
}
fail() { echo "$1"; exit 1; }

run > "$work/plain" || fail "untraced vulkaninfo failed"
run TLM_TRACE=1 KAL_PRINT_FILE="$work/prints" > "$work/logged" || fail "vulkaninfo with TLM_TRACE=1 failed"
diff "$work/plain" "$work/logged" || fail "TLM_TRACE=1 changed vulkaninfo's output"
grep -Eq '^\(tid=0x[0-9a-f]+\): vk_icdNegotiateLoaderICDInterfaceVersion\(0x[0-9a-f]+\) ==> VK_SUCCESS \(version=2\)$' \
    "$work/prints" || { head -5 "$work/prints"; fail "no traced negotiation in the print file"; }
grep -Eq '^\(tid=0x[0-9a-f]+\): vkCreateInstance\(0x[0-9a-f]+, \(nil\)\) ==> VK_SUCCESS \(instance=0x[0-9a-f]+\)$' \
    "$work/prints" || fail "no traced instance creation in the print file"

run TLM_TRACE=2 LD_LIBRARY_PATH="$tracer_dir" QUILLMARK_RECORD_FILE="$work/records" \
    KAL_PRINT_FILE="$work/prints2" > "$work/traced" || fail "vulkaninfo with TLM_TRACE=2 failed"
diff "$work/plain" "$work/traced" || fail "TLM_TRACE=2 changed vulkaninfo's output"
[ ! -s "$work/prints2" ] || { cat "$work/prints2"; fail "TLM_TRACE=2 printed"; }
head -1 "$work/records" | grep -Eq '^1 259 icdNegotiateLoaderICDInterfaceVersion tid=[0-9]+ pSupportedVersion=02000000$' \
    || { head -3 "$work/records"; fail "the tracer's first record is not the negotiation"; }
grep -Eq '^[0-9]+ 0 CreateInstance ' "$work/records" || fail "no CreateInstance record"
grep -Eq '^[0-9]+ 1 DestroyInstance ' "$work/records" || fail "no DestroyInstance record"
# Sequence numbers run 1, 2, 3, ... in the file's order.
awk '$1 != NR { exit 1 }' "$work/records" || fail "records out of call order"
echo "ok"
