# Sourced by demonstration steps (scripts/demo.d/*.sh).

# expect_failure <exit status> <text>... -- <command> [argument...]
#   Runs a command whose failure is what the step shows (a diagnostic, a
#   refused chip). Its standard output and error are printed once, merged in
#   the order they were written. Returns 0 only when the command exited with
#   <exit status> and printed every <text>; anything else (success included)
#   is reported and returns 1, which stops the step.
expect_failure() {
  local want_status="$1"
  shift
  local texts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    texts+=("$1")
    shift
  done
  if [ $# -lt 2 ]; then
    echo "expect_failure: usage: expect_failure <status> <text>... -- <command>..." >&2
    return 2
  fi
  shift
  local out status=0
  out="$("$@" 2>&1)" || status=$?
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
  fi
  if [ "$status" -ne "$want_status" ]; then
    echo "demo: expected exit status $want_status, got $status from: $*" >&2
    return 1
  fi
  local text
  for text in "${texts[@]}"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "demo: expected \"$text\" in the output of: $*" >&2
      return 1
    fi
  done
}
