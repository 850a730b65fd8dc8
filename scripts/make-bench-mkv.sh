#!/usr/bin/env bash
# Makes the large H.264 + AAC Matroska file the ebmlreader benchmark reads
# (a few hundred MB): 20 s are encoded once at a high bit rate and looped
# into a long file without re-encoding.
# Usage: scripts/make-bench-mkv.sh [output file] (default build/bench/bench.mkv)
set -euo pipefail
out="${1:-build/bench/bench.mkv}"
mkdir -p "$(dirname "$out")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=size=1280x720:rate=25:duration=20 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -b:v 16M -maxrate 16M -bufsize 8M -g 50 \
  -c:a aac -b:a 128k "$tmp/part.mkv"
ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 14 -i "$tmp/part.mkv" \
  -map 0 -c copy "$out"
ls -l "$out"
