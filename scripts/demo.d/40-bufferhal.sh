#!/usr/bin/env bash
# Buffer allocator module: loaded by id as a host would, allocates RGBA,
# YV12 and tiled buffers, describes the YV12 planes, then shares a buffer
# with a forked child that registers it and reads the parent's text.
set -uo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export TLM_PROPERTY_FILE="$(mktemp /tmp/gralloc-demo-props.XXXXXX)"
"$build/bin/gralloc_demo" || true
rm -f "$TLM_PROPERTY_FILE"
