#!/bin/bash
# The driver exports exactly the generated list of entry names, and is
# linked so that its own vk* names bind inside it (DT_SYMBOLIC / -Bsymbolic).
# Arguments: the library, the expected export list.
set -u -o pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort) || exit 1
if ! diff <(echo "$actual") <(sort "$expected"); then
    echo "exported names differ from the list (< library, > list)"
    exit 1
fi
[ "$(wc -l <"$expected")" -eq 228 ] || { echo "the list should hold 228 names"; exit 1; }
readelf -d "$lib" | grep -Eq '\((SYMBOLIC|FLAGS)\).*SYMBOLIC' || { echo "not linked with -Bsymbolic"; exit 1; }
