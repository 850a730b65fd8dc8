#!/usr/bin/env bash
# perfscope in a real terminal, as a person uses it: a detached tmux session
# of fixed size runs the program over a fixture tree of the Dude GPU
# stand-in; keys go in with send-keys and the screen comes back with
# capture-pane.
#   terminal_test.sh <perfscope> <preload list> <make_fixtures.py>
set -uo pipefail
PERFSCOPE=$1
PRELOAD=$2
MAKE_FIXTURES=$3
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
WORK=$(mktemp -d /tmp/perfscope-term-XXXXXX)
SOCKETS=()
trap 'for s in "${SOCKETS[@]}"; do tmux -L "$s" kill-server 2>/dev/null; done; rm -rf "$WORK"' EXIT
failures=0
checks=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { checks=$((checks + 1)); }

# start NAME FIXTURE-ARGS... -- PROGRAM-ARGS...: a fixture tree and a
# session running the program; the wrapper records the terminal settings
# before and after, and the exit status (its $? escaped twice: tmux hands
# the command to a shell that expands double-quoted text before bash runs
# it).
start() {
    local name=$1; shift
    local fx=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do fx+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    ROOT="$WORK/$name"
    python3 "$MAKE_FIXTURES" "$ROOT" "${fx[@]}" || { fail "$name: fixtures"; return 1; }
    local cmd="stty -g > '$ROOT/tty.before'; DUDEFAKE_ROOT='$ROOT' LD_PRELOAD='${PRELOAD//:/ }' '$PERFSCOPE' $* 2>'$ROOT/stderr'; echo \\\$? > '$ROOT/status'; stty -g > '$ROOT/tty.after'; sleep 600"
    [ -n "${SOCK:-}" ] && tmux -L "$SOCK" kill-server 2>/dev/null
    SOCK="perfscope-test-$$-$name" # a server of its own for every run
    SOCKETS+=("$SOCK")
    tmux -L "$SOCK" new-session -d -x 180 -y 60 "bash -c \"$cmd\""
}

screen() { tmux -L "$SOCK" capture-pane -p; }
keys() { tmux -L "$SOCK" send-keys "$@"; }

# expect TEXT [SECONDS]: the screen shows TEXT (a fixed string) within the
# time.
expect() {
    local text=$1 limit=${2:-5} i
    for ((i = 0; i < limit * 10; i++)); do
        screen | grep -qF -- "$text" && { pass; return 0; }
        sleep 0.1
    done
    fail "screen lacks '$text'"; screen | sed 's/^/    | /' | head -40
    return 1
}

absent() {
    if screen | grep -qF -- "$1"; then fail "screen shows '$1'"; else pass; fi
}

# ended: the program exited with status 0 and left the terminal as it was.
ended() {
    local i
    for ((i = 0; i < 50; i++)); do [ -s "$ROOT/tty.after" ] && break; sleep 0.1; done
    [ "$(cat "$ROOT/status" 2>/dev/null)" = "0" ] && pass || fail "$1: status $(cat "$ROOT/status" 2>/dev/null)"
    cmp -s "$ROOT/tty.before" "$ROOT/tty.after" && pass || fail "$1: terminal not restored"
}

# --- the pages -------------------------------------------------------------
start pages --driver r52p0 --
expect "Main page  | 0 / 5"
expect "KORA9_DDR0: eddrtq_pm_rd_beat_filt0:91.55,eddrtq_pm_wr_beat_filt:32.00"
expect "GPU Dude driver version: r52p0-dev"
expect "GPU Dude firmware version: 1.7.0"
expect "gpu kernel Mem: 8192KB total"
expect "gpu user space Mem: 14 kB total"
expect "    1234          14              8               7             1               4               2             render"
absent "CTX"
keys x; expect "     PID    CTX      Total(kB)"
keys x; sleep 1.5; absent "CTX"
keys 1; expect "GPU Info | 1 / 5"; expect "  Name: Dude-R715"; expect "  FP32 FMAs: 1024/cy"
keys 2; expect "Kernel Memory Usage | 2 / 5"; expect "    kctx-0x0002                200KB"
keys 3; expect "PID Based Process Memory Usage | 3 / 5"; expect "PID 1234  /usr/bin/render"
expect "user space Imported Mem: 2 kB total"
keys 4; expect "DVFS Utilization | 4 / 5"; expect "GPU last render period frequency :  800MHz"
# Utilisation from two successive files: the next redraw shows the
# differences.
cat > "$ROOT/sys/kernel/debug/dude0/dvfs_utilization" <<'EOT'
busy_time 1300 idle_time 3900 protm_time 130
frag_time 650 nonfrag_time 325 tiler_time 185
mcu_time 130 idvs_time 20 ceu_time 30 lsu_time 40
l2_ext_rd 1 l2_ext_wr 2 frag_starve 3
EOT
expect "GPU utilization : 25.00%"
expect "Tiler utilization : 5.00%"
expect "MCU utilization : 10.00%"
# An idle GPU (no busy time) shows 0 on every line but the MCU line.
cat > "$ROOT/sys/kernel/debug/dude0/dvfs_utilization" <<'EOT'
busy_time 1300 idle_time 4900 protm_time 170
frag_time 700 nonfrag_time 325 tiler_time 185
mcu_time 380 idvs_time 20 ceu_time 30 lsu_time 40
l2_ext_rd 1 l2_ext_wr 2 frag_starve 3
EOT
expect "MCU utilization : 25.00%"
expect "GPU protect mode utilization : 0.00%"
expect "Fragment shader utilization : 0.00%"
keys 5; expect "DDR | 5 / 5"
expect "$(printf '%5s%29s91.55' '' '')"
keys Right; expect "Main page  | 0 / 5"
keys Left; sleep 1.2; expect "Main page  | 0 / 5"
keys '?'; expect "Type any key to resume..."
keys z; expect "Main page  | 0 / 5"
keys q; ended "q"

# --- quitting: a lone ESC, SIGTERM -------------------------------------------
start esc --
expect "Main page  | 0 / 5"
keys Escape; ended "ESC"
start term --
expect "Main page  | 0 / 5"
pkill -TERM -f "^$PERFSCOPE" ; ended "SIGTERM"

# --- page 1 is drawn once on entry ----------------------------------------
start once --no-device --
expect "Main page  | 0 / 5" # raw mode is on: keys typed earlier are flushed
keys 1; expect "ERROR: Failed to Init gpu dude info"
mkdir -p "$ROOT/dev" && : > "$ROOT/dev/dude0"
sleep 2.5; expect "ERROR: Failed to Init gpu dude info" 1
keys 2; expect "Kernel Memory Usage | 2 / 5"
keys 1; expect "  Name: Dude-R715"
keys q; ended "page 1"

# --- no DDR PMU --------------------------------------------------------------
start nopmu --no-pmu --
expect "Main page  | 0 / 5"
screen | grep -qx "KORA9_DDR0: *" && pass || fail "page 0 DDR line not empty"
keys 5; expect "DDR | 5 / 5"
screen | grep -qx " *(MB) *" && pass || { fail "page 5 heading not alone"; screen | head -5 | cat -A; }
keys q; ended "no PMU"

# --- older driver: per-class profile -------------------------------------------
start older --driver r51p0 --
expect "class Mem: 12 kB total    allocated gpu Mem: 16 kB total"
keys 3; expect "class Mem: 12288 bytes  total      allocated gpu Mem: 16384 bytes total"
expect " Default Heap : 8192 bytes"
expect " Texture: 4096 bytes"
keys q; ended "older"

# --- options ----------------------------------------------------------------
start info -- -i
expect "  Name: Dude-R715"
ended "-i"
screen | grep -qF "Main page" && fail "-i showed the console" || pass

# -i over a damaged driver: a start that cannot describe the GPU prints the
# failure line and exits with status 1, having restored the terminal; a
# damage the driver still answers through shows the page as usual.
#   name | fixture arguments | expected end (fail or page)
while IFS='|' read -r name fx want; do
    # shellcheck disable=SC2086 # fixture arguments split on purpose
    start "info-$name" $fx -- -i || continue
    for ((i = 0; i < 50; i++)); do [ -s "$ROOT/tty.after" ] && break; sleep 0.1; done
    status=$(cat "$ROOT/status" 2>/dev/null)
    cmp -s "$ROOT/tty.before" "$ROOT/tty.after" && pass || fail "-i $name: terminal not restored"
    if [ "$want" = fail ]; then
        [ "$status" = 1 ] && pass || fail "-i $name: status $status, not 1"
        expect "ERROR: Failed to Init gpu dude info" 1
        absent "  Name:"
    else
        [ "$status" = 0 ] && pass || fail "-i $name: status $status, not 0"
        expect "  Name: Dude-R715" 1
    fi
done <<'EOT'
no-device|--no-device|fail
version-missing|--damage version:missing|fail
version-empty|--damage version:empty|fail
version-truncated|--damage version:truncated|page
version-garbage|--damage version:garbage|fail
props-missing|--damage props.bin:missing|fail
props-empty|--damage props.bin:empty|fail
props-truncated|--damage props.bin:truncated|fail
props-garbage|--damage props.bin:garbage|fail
legacy-version-empty|--legacy --damage legacy_version:empty|fail
legacy-props-missing|--legacy --damage legacy_props.bin:missing|fail
EOT

ROOT="$WORK/help"; mkdir -p "$ROOT"
DUDEFAKE_ROOT="$ROOT" LD_PRELOAD="${PRELOAD//:/ }" "$PERFSCOPE" -x -h >"$ROOT/out" 2>"$ROOT/err"
status=$?
[ $status -eq 1 ] && pass || fail "-h status $status"
expected_usage=$(cat <<'EOT'
Usage:
  perfscope   [-i ]  [-h ] 

 4 pages, 0: Main page 1:performance statistics,kernel,drive and arch info  2: kernel mem info  3: PID based process mem info
  4: gpu utilization  5: Perf DDR memory bandwidth
press key 0-5 to display different page or arrow key to rotate between pages
press q or Esc key to quit

  -i          display gpu info only
  -x         display with context
  -h         Show this help message
EOT
)
[ "$(cat "$ROOT/err")" = "$expected_usage" ] && pass || { fail "-h usage text"; diff <(echo "$expected_usage") "$ROOT/err"; }
[ ! -s "$ROOT/out" ] && pass || fail "-h wrote to standard output"

echo "$checks passed, $failures failed"
[ $failures -eq 0 ]
