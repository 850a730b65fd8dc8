#!/usr/bin/env bash
# demo: Matroska parser: a two-second H.264 + AAC file made with ffmpeg, read through libebmlreader as the media framework would
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -c:a aac -metadata:s:a language=eng "$tmp/demo.mkv"
LD_LIBRARY_PATH="$build/lib" "$build/bin/mkv_probe" "$tmp/demo.mkv" 10
