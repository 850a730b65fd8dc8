#!/usr/bin/env bash
# demo: buffer allocator module: loaded by id, allocates RGBA, YV12 and tiled buffers, describes the YV12 planes and shares a buffer with a forked child
# The child registers the buffer it received and reads the parent's text; the
# properties live in a file of this run's own (TLM_PROPERTY_FILE).
set -euo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
TLM_PROPERTY_FILE="$(mktemp /tmp/gralloc-demo-props.XXXXXX)"
export TLM_PROPERTY_FILE
trap 'rm -f "$TLM_PROPERTY_FILE"' EXIT
"$build/bin/gralloc_demo"
