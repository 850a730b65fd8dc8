#!/bin/bash
# The allocator demo, with stdout a pipe as in `make demo | less`, prints
# each of its lines once and ends with the child's clean exit.
# Argument: the demo program.
set -u -o pipefail
demo=$1
props=$(mktemp /tmp/gralloc-demo-test.XXXXXX) || exit 1
trap 'rm -f "$props" "$props.serial"' EXIT
out=$(TLM_PROPERTY_FILE=$props "$demo" | cat) || { echo "demo failed"; echo "$out"; exit 1; }
echo "$out"
dups=$(echo "$out" | sort | uniq -d)
[ -z "$dups" ] || { echo "printed more than once:"; echo "$dups"; exit 1; }
for line in '^module: id=gralloc_tlm ' '^YV12 planes: cr=\+307200 cb=\+384000 ' \
    '^child [0-9]+ reads: "hello from process [0-9]+"$' '^child exit status 0$'; do
    [ "$(echo "$out" | grep -cE "$line")" -eq 1 ] || { echo "expected one line matching $line"; exit 1; }
done
