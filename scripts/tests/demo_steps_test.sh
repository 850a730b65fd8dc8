#!/usr/bin/env bash
# The demonstration runner fails honestly: a failing step stops the run with a
# non-zero status that names it and later steps do not run; a failure inside
# a pipeline or an unset variable fails the step; a step without its
# one-line summary is refused; expect_failure accepts only the expected exit
# status with every expected text, and prints the command's output once.
# Argument: the scripts folder.
set -uo pipefail
scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bin" "$work/steps"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# step <name> <body>: writes a step with a summary line.
step() {
  printf '#!/usr/bin/env bash\n# demo: %s does its part\n%s\n' "$1" "$2" >"$work/steps/$1.sh"
}
# run <step name>...: runs the runner on those steps; sets out and rc.
run() {
  local files=()
  local n
  for n in "$@"; do files+=("$work/steps/$n.sh"); done
  rc=0
  out="$(bash "$scripts/demo-steps.sh" "$work/build" "${files[@]}" 2>&1)" || rc=$?
}
expect_rc() { # <want: zero|nonzero> <case>
  if [ "$1" = zero ] && [ "$rc" -ne 0 ]; then fail "$2: exit status $rc, expected 0"$'\n'"$out"; fi
  if [ "$1" = nonzero ] && [ "$rc" -eq 0 ]; then fail "$2: exit status 0, expected a failure"$'\n'"$out"; fi
}
has() { grep -qF -- "$2" <<<"$out" || fail "$1: no \"$2\" in:"$'\n'"$out"; }
hasnt() { ! grep -qF -- "$2" <<<"$out" || fail "$1: unexpected \"$2\" in:"$'\n'"$out"; }
once() {
  local n
  n="$(grep -cxF -- "$2" <<<"$out")"
  [ "$n" -eq 1 ] || fail "$1: \"$2\" printed $n times in:"$'\n'"$out"
}

step 10-good 'echo "good output"'
step 20-broken 'false; echo "after the failure"'
step 30-later 'echo "later step ran"'
step 40-pipe 'false | cat; echo "after the pipe"'
step 50-unset 'echo "$undefined_variable"; echo "after the unset"'
printf '#!/usr/bin/env bash\necho "no summary"\n' >"$work/steps/60-nosummary.sh"

run 10-good 30-later
expect_rc zero "good steps"
once "good steps" "=== 10-good: 10-good does its part"
once "good steps" "good output"
once "good steps" "later step ran"

run 10-good 20-broken 30-later
expect_rc nonzero "broken step"
has "broken step" "demo: step 20-broken failed"
hasnt "broken step" "after the failure"
hasnt "broken step" "later step ran"

run 40-pipe
expect_rc nonzero "failure inside a pipeline"
hasnt "failure inside a pipeline" "after the pipe"

run 50-unset
expect_rc nonzero "unset variable"
hasnt "unset variable" "after the unset"

run 60-nosummary
expect_rc nonzero "step without a summary"
hasnt "step without a summary" "no summary"

run
expect_rc nonzero "no steps"

# expect_failure, through steps that source the library.
lib=". '$scripts/demo-lib.sh'"
step 70-expected "$lib"'
expect_failure 3 "bad input" "line 2" -- bash -c "echo \"bad input\"; echo \"line 2\" >&2; exit 3"
echo "after the expected failure"'
step 71-succeeds "$lib"'
expect_failure 1 "bad input" -- bash -c "echo \"bad input\""
echo "after the success"'
step 72-other-status "$lib"'
expect_failure 1 "bad input" -- bash -c "echo \"bad input\"; exit 2"
echo "after the other status"'
step 73-other-text "$lib"'
expect_failure 1 "bad input" "missing text" -- bash -c "echo \"bad input\"; exit 1"
echo "after the other text"'

run 70-expected
expect_rc zero "expected failure"
once "expected failure" "bad input"
once "expected failure" "line 2"
has "expected failure" "after the expected failure"

run 71-succeeds
expect_rc nonzero "expected failure that succeeds"
has "expected failure that succeeds" "expected exit status 1, got 0"
hasnt "expected failure that succeeds" "after the success"

run 72-other-status
expect_rc nonzero "expected failure with another status"
hasnt "expected failure with another status" "after the other status"

run 73-other-text
expect_rc nonzero "expected failure without its text"
has "expected failure without its text" 'expected "missing text"'
hasnt "expected failure without its text" "after the other text"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "demo runner: all cases behave"
