#!/usr/bin/env bash
# Reproduces the ThreadSanitizer report of GDAL that the tsan test runs meet
# (scripts/tsan-suppressions.txt), with a standalone program that writes and
# reads one BMP through OpenCV (scripts/gdal-lock-order/read_bmp.cpp):
# - without suppressions: a lock-order inversion inside GDAL's mutex set-up
#   (CPLAcquireMutex, CPLCreateOrAcquireMutexEx) is reported;
# - with the suppression file: nothing is reported;
# - with the suppression file and an inversion of the program's own two
#   mutexes: that one is still reported.
# Exit status 0: all three as described; 1: not; 2: it cannot run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
opencv="$(pkg-config --cflags --libs opencv4 2>/dev/null)" ||
  { echo "no OpenCV development files (package libopencv-dev)" >&2; exit 2; }
# shellcheck disable=SC2086
g++ -std=c++17 -Wall -Werror -g -O1 -fsanitize=thread -o "$work/read_bmp" \
  "$here/gdal-lock-order/read_bmp.cpp" $opencv
unset TSAN_OPTIONS

echo "== no suppressions"
if "$work/read_bmp" "$work" >"$work/plain.log" 2>&1; then
  cat "$work/plain.log"
  echo "no report: GDAL's lock order is no longer reported;" \
    "scripts/tsan-suppressions.txt can go" >&2
  exit 1
fi
grep -q "read back 8 x 8" "$work/plain.log" || { cat "$work/plain.log"; exit 2; }
if ! grep -q "lock-order-inversion" "$work/plain.log" ||
    ! grep -q "CPLCreateOrAcquireMutexEx" "$work/plain.log"; then
  cat "$work/plain.log"
  echo "not the known GDAL report" >&2
  exit 1
fi
echo "reported: a lock-order inversion in GDAL's mutex set-up"

echo "== the tsan runs' suppressions"
export TSAN_OPTIONS="suppressions=$here/tsan-suppressions.txt"
if ! "$work/read_bmp" "$work" >"$work/suppressed.log" 2>&1; then
  cat "$work/suppressed.log"
  echo "the suppressions leave GDAL's report" >&2
  exit 1
fi
echo "nothing reported"

echo "== the suppressions and an inversion of the program's own mutexes"
if "$work/read_bmp" "$work" --own-inversion >"$work/own.log" 2>&1; then
  cat "$work/own.log"
  echo "the suppressions hide a lock-order inversion of our own code" >&2
  exit 1
fi
if [ "$(grep -c "WARNING: ThreadSanitizer: lock-order-inversion" "$work/own.log")" -ne 1 ] ||
    grep -q "CPL" "$work/own.log"; then
  cat "$work/own.log"
  echo "not the program's own inversion alone" >&2
  exit 1
fi
echo "reported: the program's own inversion, and nothing of GDAL's"
