#!/usr/bin/env bash
# Runs demonstration steps on a built tree:
#   demo-steps.sh <build folder> <step.sh>...
# Each step is a bash script that gets the build folder as $1 and carries
# exactly one line "# demo: <what it shows>", printed as its heading. Steps run
# with errexit, nounset and pipefail; the first step that fails stops the run
# with a non-zero status that names it. A step that shows a failure on
# purpose runs that command through expect_failure (demo-lib.sh).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: demo-steps.sh <build folder> <step.sh>..." >&2
  exit 2
fi
build="$1"
shift
if [ ! -d "$build/bin" ]; then
  echo "demo: $build/bin does not exist; build the tree first" >&2
  exit 1
fi
for step in "$@"; do
  name="$(basename "$step" .sh)"
  if [ ! -f "$step" ]; then
    echo "demo: no step $step" >&2
    exit 1
  fi
  what="$(sed -n 's/^# demo: //p' "$step")"
  if [ -z "$what" ] || [ "$(printf '%s\n' "$what" | wc -l)" -ne 1 ]; then
    echo "demo: $step needs exactly one '# demo: <what it shows>' line" >&2
    exit 1
  fi
  echo "=== $name: $what"
  rc=0
  bash -euo pipefail "$step" "$build" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "demo: step $name failed (exit status $rc)" >&2
    exit 1
  fi
done
echo "demo: all $# steps passed"
