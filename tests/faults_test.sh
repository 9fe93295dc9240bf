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

finish "faults"
