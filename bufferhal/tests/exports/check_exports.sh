#!/bin/bash
# A library's dynamic symbol table defines exactly the names of its list:
# callers bind to these names, so none may appear, vanish or change its
# mangling. Arguments: the library, the expected list (one name a line).
set -u -o pipefail
lib=$1
expected=$2
command -v nm >/dev/null || { echo "nm is missing"; exit 1; }
[ -s "$expected" ] || { echo "empty or missing list $expected"; exit 1; }
actual=$(nm -D --defined-only "$lib" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u) || exit 1
if ! diff <(echo "$actual") <(sort -u "$expected"); then
    echo "$lib: exported names differ from $expected (< library, > list)"
    exit 1
fi
