#!/usr/bin/env bash
# Faults end to end in a real terminal: devices that refuse or stop taking bytes, and SIGTERM,
# SIGHUP and SIGQUIT at every stage of the run. Each ends with the right report and exit status,
# nothing at the printer after the failing write, and the terminal exactly as it was.
# Usage: faults_test.sh PATH_TO_ZYBRA PATH_TO_FAULT_PEER PATH_TO_GOLDEN_1993_PAGE
zybra=$(realpath "$1")
peer=$(realpath "$2")
golden=$(realpath "$3")
source "$(dirname "$0")/lib.sh"

wait_file() {  # FILE TEXT: until FILE holds TEXT
    for _ in $(seq 100); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    fail "$1 never said '$2'"
}
is_page_prefix() {  # FILE WHAT: FILE is the first bytes of the page, short of its end
    local size
    size=$(stat -c %s "$1")
    [ "$size" -lt 12882 ] || fail "$2: the whole page arrived ($size bytes)"
    cmp -s "$1" <(head -c "$size" "$golden") || fail "$2: bytes that are not the page's"
}
expect_error_end() {  # NAME ERROR
    terminal_restored "$1"
    expect_eq "$(cat "$work/$1.status")" "$2" "$1: exit status"
    screen | grep -qF "Error $2" || fail "$1: 'Error $2' not shown"
    screen | grep -qF "All done!" && fail "$1: 'All done!' after a failure"
}
expect_signal_end() {  # NAME SIGNAL
    terminal_restored "$1"
    expect_eq "$(cat "$work/$1.status")" $((128 + $(kill -l "$2"))) "$1: ends by SIG$2"
}

# start_stall NAME: a FIFO whose reader takes nothing until told; sets $fifo, closes with stop_stall
start_stall() {
    fifo="$work/$1.fifo"
    mkfifo "$work/$1.ctl"
    "$peer" stall "$fifo" "$work/$1.received" <"$work/$1.ctl" >"$work/$1.peer" &
    cleanups+=("kill $!")
    exec {stall_ctl}>"$work/$1.ctl"
    wait_file "$work/$1.peer" ready
}
stop_stall() {  # NAME
    exec {stall_ctl}>&-
    wait_file "$work/$1.peer" drained
}

# --- Devices that refuse -----------------------------------------------------------------------
ARGS=1993 tmux_run full ZYBRA_LPT1=/dev/full
keys x
wait_for "Print now?" "full"
keys Enter
expect_error_end full 27

mkfifo "$work/pty.ctl"
"$peer" pty <"$work/pty.ctl" >"$work/pty.peer" &
cleanups+=("kill $!")
exec {pty_ctl}>"$work/pty.ctl"
wait_file "$work/pty.peer" /dev/
ARGS=1993 tmux_run pty "ZYBRA_LPT1=$(head -1 "$work/pty.peer")"
keys x
wait_for "Print now?" "pty"
exec {pty_ctl}>&-  # the other side closes
wait_file "$work/pty.peer" closed
keys Enter
expect_error_end pty 72

mkfifo "$work/gone.fifo"
exec {reader}<>"$work/gone.fifo"  # a reader while the port opens
ARGS=1993 tmux_run gone "ZYBRA_LPT1=$work/gone.fifo"
keys x
wait_for "Print now?" "reader gone"
exec {reader}<&-
keys Enter
expect_error_end gone 72

start_stall stall
ARGS=1993 tmux_run stall "ZYBRA_TEST_STALL_MS=300" "ZYBRA_LPT1=$fifo"
keys x
wait_for "Print now?" "stall"
keys Enter
expect_error_end stall 24
stop_stall stall
is_page_prefix "$work/stall.received" "stall"

# --- Signals at every stage --------------------------------------------------------------------
for signal in TERM HUP QUIT; do
    name="year$signal"
    ARGS="" tmux_run "$name" "ZYBRA_LPT1=file:$work/$name.pcl"
    keys x
    wait_for "Enter year:" "$name"
    keys 1 9
    kill -s "$signal" "$(program_pid)"
    expect_signal_end "$name" "$signal"
    [ ! -e "$work/$name.pcl" ] || fail "$name: nothing printed"

    name="question$signal"
    ARGS=1993 tmux_run "$name" "ZYBRA_LPT1=file:$work/$name.pcl"
    keys x
    wait_for "Print now?" "$name"
    kill -s "$signal" "$(program_pid)"
    expect_signal_end "$name" "$signal"
    [ ! -e "$work/$name.pcl" ] || fail "$name: nothing printed"

    name="printing$signal"
    start_stall "$name"
    ARGS=1993 tmux_run "$name" "ZYBRA_LPT1=$fifo"
    keys x
    wait_for "Print now?" "$name"
    keys Enter
    wait_for "Printing using LPT1" "$name"
    sleep 0.2  # blocked in a write the device does not take
    kill -s "$signal" "$(program_pid)"
    expect_signal_end "$name" "$signal"
    stop_stall "$name"
    is_page_prefix "$work/$name.received" "$name"

    name="wait$signal"
    ARGS=1993 tmux_run "$name" "ZYBRA_LPT1=file:$work/$name.pcl"
    keys x
    wait_for "Print now?" "$name"
    keys Enter
    wait_for "All done!" "$name"
    kill -s "$signal" "$(program_pid)"  # during the 2-second wait
    expect_signal_end "$name" "$signal"
    cmp "$work/$name.pcl" "$golden" || fail "$name: the page printed before the wait is whole"
done

# --- Input and the renderer --------------------------------------------------------------------
# Piped keys are read only as they are needed: however much is piped, the peak memory stays below
# a fixed bound, and the run ends as the keys it reads say.
memory_bound_kb=20480
keys_then_flood() { printf 'x1993\r\r'; head -c 100M /dev/zero | tr '\0' 'x'; }
# name   keys             status  port    shown
memory_rows=(
  "flood   keys_then_flood  0       golden  All done!"     # 100 MB of keys after a valid dialogue
  "yes     yes              0       none    Invalid year"  # an endless stream of y and Enter
)
for row in "${memory_rows[@]}"; do
    read -r name feed status port shown <<<"$row"
    "$feed" | ZYBRA_LPT1="file:$work/$name.pcl" timeout 50 /usr/bin/time -v -o "$work/$name.time" \
        "$zybra" >"$work/$name.out" 2>/dev/null
    expect_eq "${PIPESTATUS[1]}" "$status" "$name: exit status"
    expect_has "$work/$name.out" "$shown" "$name"
    peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/$name.time")
    [ -n "$peak" ] && [ "$peak" -lt "$memory_bound_kb" ] ||
        fail "$name: peak memory ${peak:-unknown} kB, not below $memory_bound_kb kB"
    if [ "$port" == golden ]; then
        cmp -s "$work/$name.pcl" "$golden" || fail "$name: the page is not the 1993 page"
    else
        [ ! -e "$work/$name.pcl" ] || fail "$name: nothing printed"
    fi
done

# SIGTERM while zybra-render waits, its page written under a temporary name: the renderer ends with
# the program, and neither the file nor the temporary stays.
name=renderTERM
ARGS=1993 tmux_run "$name" ZYBRA_TEST_RENDER_PAUSE_MS=10000 "ZYBRA_LPT1=pdf:$work/$name.pdf"
keys x
wait_for "Print now?" "$name"
keys Enter
wait_for "Printing using LPT1" "$name"
for _ in $(seq 100); do compgen -G "$work/$name.pdf.*" >/dev/null && break; sleep 0.05; done
renderer=$(cat /proc/"$(program_pid)"/task/*/children 2>/dev/null)
[ -n "$renderer" ] || fail "$name: no renderer running"
kill -s TERM "$(program_pid)"
expect_signal_end "$name" TERM
for pid in $renderer; do
    if [ -e "/proc/$pid" ]; then
        fail "$name: zybra-render $pid outlived the program"
        kill -KILL "$pid"
    fi
done
leftover=$(compgen -G "$work/$name.pdf*")
[ -z "$leftover" ] || fail "$name: left behind: $leftover"

finish "faults"
