#!/usr/bin/env bash
# Faults end to end in a real terminal: devices that refuse or stop taking bytes, SIGTERM, SIGHUP
# and SIGQUIT at every stage of the run, and a table of faults around it (waits that hang, closed
# descriptors, stops, blocked output, small terminals). Each ends with the right report and exit
# status, nothing at the printer after the failing write, and the terminal exactly as it was. In
# two groups that run side by side: the devices, the signals, the input and the renderer (stages),
# and the table of faults (table).
# Usage: faults_test.sh PATH_TO_ZYBRA PATH_TO_FAULT_PEER PATH_TO_GOLDEN_1993_PAGE stages|table
zybra=$(realpath "$1")
peer=$(realpath "$2")
golden=$(realpath "$3")
group=$4
source "$(dirname "$0")/lib.sh"
case $group in
    stages | table) ;;
    *) fail "no such group: $group"; finish "faults" ;;
esac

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

if [ "$group" == stages ]; then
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
    ARGS=1993 tmux_run "$name" "ZYBRA_TEST_END_WAIT_MS=" "ZYBRA_LPT1=file:$work/$name.pcl"
    keys x
    wait_for "Print now?" "$name"
    keys Enter
    wait_for "All done!" "$name"
    kill -s "$signal" "$(program_pid)"  # during the 2-second wait, the real one
    expect_signal_end "$name" "$signal"
    cmp "$work/$name.pcl" "$golden" || fail "$name: the page printed before the wait is whole"
done

# --- Input and the renderer --------------------------------------------------------------------
# Piped keys are read only as they are needed: however much is piped, the peak memory stays within
# a fixed bound of a run's that is piped only its keys (a sanitized build's runs are larger, and
# alike), and the run ends as the keys it reads say.
printf 'x1993\r\r' | ZYBRA_LPT1="file:$work/baseline.pcl" /usr/bin/time -v -o "$work/baseline.time" \
    "$zybra" >/dev/null 2>&1
baseline_kb=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/baseline.time")
memory_bound_kb=$((${baseline_kb:-0} + 4096))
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

# SIGTERM while zybra-render waits, its page written to its temporary file (one with no name, which
# the renderer holds open, or on a file system without such files one under a temporary name): the
# renderer ends with the program, and neither the file nor the temporary stays.
name=renderTERM
ARGS=1993 tmux_run "$name" ZYBRA_TEST_RENDER_PAUSE_MS=10000 "ZYBRA_LPT1=pdf:$work/$name.pdf"
keys x
wait_for "Print now?" "$name"
keys Enter
wait_for "Printing using LPT1" "$name"
holds_page() {  # PID: the renderer holds its page's temporary file
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qE -- "-> $work/(#[0-9]+ \(deleted\)|\.zybra-partial-)"
}
renderer=""
for _ in $(seq 100); do
    renderer=$(cat /proc/"$(program_pid)"/task/*/children 2>/dev/null)
    renderer=${renderer%% *}  # the one child, without the blank the kernel puts after it
    [ -n "$renderer" ] && holds_page "$renderer" && break
    sleep 0.05
done
holds_page "$renderer" || fail "$name: the renderer never held its page's temporary file"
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
fi

# --- A table of faults ---------------------------------------------------------------------------
# fault NAME SIZE COMMAND SEND END SECONDS TEXT MODES: COMMAND in a fresh terminal of SIZE, in
# which `zybra` is the program (tmux_shell); then SEND, a function given NAME (- for nothing).
# The program must end as END says (status:N or signal:NAME) within SECONDS from then, the
# terminal show TEXT in its wrapped lines joined (- for nothing in particular) and, with MODES
# "same", the terminal's modes be as before. A function check_NAME looks at the rest.
fault() {
    local name=$1 size=$2 command=$3 send=$4 end=$5 seconds=$6 text=$7 modes=$8
    tmux_shell "$name" "$size" "$command"
    [ "$send" == - ] || "$send" "$name"
    if ! wait_ended "$name" "$seconds"; then
        fail "$name: still running ${seconds}s on"
        kill -KILL "$(program_pid)" 2>/dev/null
        return
    fi
    local status signal
    status=$(cat "$work/$name.status")
    case $end in
        status:*) expect_eq "$status" "${end#status:}" "$name: exit status" ;;
        signal:*) signal=${end#signal:}
                  expect_eq "$status" $((128 + $(kill -l "$signal"))) "$name: ends by SIG$signal" ;;
    esac
    [ "$text" == - ] || screen -J -S - | grep -qF -- "$text" || fail "$name: '$text' not shown"
    [ "$modes" != same ] ||
        expect_eq "$(cat "$work/$name.after")" "$(cat "$work/$name.before")" "$name: terminal modes restored"
    ! declare -F "check_$name" >/dev/null || "check_$name" "$name"
}

started() {  # NAME: the program runs and has taken the terminal (raw mode)
    program_pid >/dev/null
    for _ in $(seq 100); do
        [ "$(stty -g <"$(pane_tty)")" == "$(cat "$work/$1.before")" ] || return 0
        sleep 0.05
    done
    fail "$1: the program never took raw mode"
}
key_after_start() {  # NAME: a key at the help screen, which goes where the screen goes
    started "$1"
    keys x
}
key_then_term() {  # NAME: the key, then one SIGTERM while the output takes nothing
    key_after_start "$1"
    sleep 1
    kill -TERM "$(program_pid)"
}
term_in_comspec() {  # NAME: SIGTERM while the command interpreter runs
    for _ in $(seq 200); do [ -s "$work/comspec.pid" ] && break; sleep 0.05; done
    kill -TERM "$(program_pid)"
}
check_comspec_term() {
    ! kill -0 "$(cat "$work/comspec.pid")" 2>/dev/null || fail "$1: the command interpreter outlived the program"
}
hup_then_answer() {  # NAME: SIGHUP at the help screen, then the dialogue goes on
    wait_for "Press a key" "$1: help screen"
    kill -HUP "$(program_pid)"
    sleep 0.3
    keys x
    wait_for "Print now?" "$1: the run goes on after SIGHUP"
    keys n
}
stop_then_continue() {  # NAME: SIGTSTP and SIGCONT in the middle of typing the year
    wait_for "Press a key" "$1: help screen"
    keys x
    wait_for "Enter year:" "$1: prompt"
    keys 1 9
    wait_line "Enter year: 19" "$1: typed"
    kill -TSTP "$(program_pid)"
    for _ in $(seq 100); do [ "$(process_state "$(program_pid)")" == T ] && break; sleep 0.05; done
    expect_eq "$(process_state "$(program_pid)")" T "$1: stopped"
    expect_eq "$(stty -g <"$(pane_tty)")" "$(cat "$work/$1.before")" "$1: terminal modes while stopped"
    printf '\r\n[1]+  Stopped                 zybra\r\n' >"$(pane_tty)"  # a shell's words meanwhile
    kill -CONT "$(program_pid)"
    wait_gone "Stopped" "$1: the screen drawn anew"
    keys 9 3
    wait_line "Enter year: 1993" "$1: the year typed on, each key shown once"
    keys Enter
    wait_for "Print now?" "$1: Enter after the continue"
    keys n
}
junk_then_winch() {  # NAME: the screen scribbled on, then a window-size change
    wait_for "Press a key" "$1: help screen"
    keys x
    wait_for "Enter year:" "$1: prompt"
    printf '\e[1;1HJUNK JUNK JUNK' >"$(pane_tty)"
    wait_for "JUNK JUNK" "$1: scribbled"
    kill -WINCH "$(program_pid)"
    wait_gone "JUNK" "$1: the screen drawn anew"
    wait_for "ZYBRA v 4.0" "$1: title bar drawn anew"
    keys 1 9 9 3 Enter
    wait_for "Print now?" "$1: the dialogue goes on"
    keys n
}
help_lines_whole() {  # NAME: every line of the help screen shows whole, wrapped
    wait_for "Press a key" "$1: help screen"
    printf '' | "$zybra" 1993 2>/dev/null | sed -n '1,/Press a key/s/ *$//p' >"$work/help.txt"
    screen -J -S - | sed 's/ *$//' >"$work/$1.shown"
    while IFS= read -r line; do
        [ -z "$line" ] || grep -qxF -- "$line" "$work/$1.shown" || fail "$1: help line not whole: '$line'"
    done <"$work/help.txt"
    keys x  # read in raw mode still: no Enter needed
    wait_for "Print now?" "$1: question"
    keys n
}

if [ "$group" == table ]; then
# An ALSA configuration whose default device writes into a FIFO with no reader: the first tone
# hangs in ALSA for ever. (A FIFO as the configuration itself is not even given to ALSA.)
mkfifo "$work/alsa.fifo"
cat >"$work/asound.conf" <<CONF
pcm.!default { type file; slave { pcm { type null } }; file "$work/alsa.fifo"; format "raw" }
CONF
cat >"$work/comspec" <<'SCRIPT'
#!/bin/sh
echo $$ >"$(dirname "$0")/comspec.pid"
exec sleep 30
SCRIPT
chmod +x "$work/comspec"
blanks=$(printf '%*s' 102400 '')  # a year text that fills any pipe
page="ZYBRA_LPT1=file:$work/table.pcl"

#     name                size  command                                                                    send               end          s   text                                         modes
fault alsa_hangs          80x25 "printf ' \r\r' | ALSA_CONFIG_PATH=$work/asound.conf $page zybra 1993"     -                  status:0     10  "All done!"                                  same
fault comspec_term        80x25 "printf ' \r' | COMSPEC=$work/comspec $page zybra 1993"                    term_in_comspec    signal:TERM  5   "All done!"                                  same
fault stdin_closed        80x25 "$page zybra 1993 <&-"                                                      -                  status:62    5   "Error 62: Input past end"                   same
fault stdin_stdout_closed 80x25 "$page zybra <&- >&-"                                                       -                  status:62    5   "Error 62: Input past end"                   same
fault stop_continue       80x25 "$page zybra"                                                               stop_then_continue status:0     5   "Program Terminated by user."                same
fault stdout_blocked_term 80x25 "$page zybra '1993$blanks' | stalled_reader"                              key_then_term      signal:TERM  3   -                                            same
fault stdout_stalls       80x25 "ZYBRA_TEST_STALL_MS=500 $page zybra '1993$blanks' | stalled_reader"      key_after_start    status:24    5   "Error 24: Device timeout: standard output"  same
fault nohup_hup           80x25 "(trap '' HUP; $page zybra 1993)"                                           hup_then_answer    status:0     5   "Program Terminated by user."                same
fault small_terminal      60x20 "$page zybra 1993"                                                          help_lines_whole   status:0     5   "Program Terminated by user."                same
fault winch_redraw        80x25 "$page zybra"                                                               junk_then_winch    status:0     5   "Program Terminated by user."                same
fi

finish "faults ($group)"
