#!/usr/bin/env bash
# The real program end to end: through pipes, and in a real 80x25 terminal (tmux).
# Usage: e2e_test.sh PATH_TO_ZYBRA PATH_TO_GOLDEN_1993_PAGE
zybra=$(realpath "$1")
golden=$(realpath "$2")
source "$(dirname "$0")/lib.sh"

# run NAME INPUT [ENV...] -- ARGS: runs through pipes, leaves $work/NAME.out and $work/NAME.status
run() {
    local name=$1 input=$2; shift 2
    local env=()
    while [ "$1" != "--" ]; do env+=("$1"); shift; done
    shift
    printf '%b' "$input" | env "${env[@]}" "$zybra" "$@" >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
}

# --- Through pipes -----------------------------------------------------------------------------
run typed 'x1993\r\r' ZYBRA_LPT1="file:$work/typed.pcl" --
expect_eq "$(cat "$work/typed.status")" 0 "typed year: exit status"
expect_eq "$(stat -c %s "$work/typed.pcl" 2>/dev/null)" 12882 "typed year: page size"
cmp "$work/typed.pcl" "$golden" || fail "typed year: the page byte for byte"
expect_has "$work/typed.out" "Enter year: 1993" "typed year"
expect_has "$work/typed.out" "1993 is a normal year and January 1st falls on a Friday." "typed year"
expect_has "$work/typed.out" "Printing using LPT1" "typed year"
expect_has "$work/typed.out" "All done!" "typed year"
expect_lacks "$work/typed.out" $'\e' "typed year: a transcript has no control sequences"
expect_eq "$(head -1 "$work/typed.out")" "ZYBRA                                                               ZYBRA v 4.0" \
    "typed year: title bar"

run cmdline 'x\n' ZYBRA_LPT2="file:$work/cmdline.pcl" -- 1993 /p2
expect_eq "$(cat "$work/cmdline.status")" 0 "command line: exit status"
expect_eq "$(stat -c %s "$work/cmdline.pcl" 2>/dev/null)" 12882 "command line: page size"
expect_lacks "$work/cmdline.out" "Enter year" "command line: no prompt"
expect_has "$work/cmdline.out" "Printing using LPT2" "command line"
cmp "$work/cmdline.pcl" "$golden" || fail "command line: the page byte for byte"

run declined 'x1993\rn' ZYBRA_LPT1="file:$work/declined.pcl" --
expect_eq "$(cat "$work/declined.status")" 0 "declined: exit status"
expect_has "$work/declined.out" "Print now? (Y/n) N" "declined"
expect_has "$work/declined.out" "Program Terminated by user." "declined"
[ ! -e "$work/declined.pcl" ] || fail "declined: nothing may reach the printer"

run crlf '\r\n1993\r\nn' ZYBRA_LPT1="file:$work/crlf.pcl" --
expect_has "$work/crlf.out" "Program Terminated by user." "CR LF is one Enter"

run eof 'x19' ZYBRA_LPT1="file:$work/eof.pcl" --
expect_eq "$(cat "$work/eof.status")" 62 "input ends: exit status"
expect_has "$work/eof.out" "Error 62: Input past end" "input ends"
expect_eq "$(cat "$work/eof.err")" "Error 62: Input past end" "input ends: the report on standard error"
[ ! -e "$work/eof.pcl" ] || fail "input ends: nothing printed"

run noport 'x1993\r\r' ZYBRA_LPT1="$work/no-such-device" --
expect_eq "$(cat "$work/noport.status")" 68 "device missing: exit status"
expect_has "$work/noport.out" "Error 68" "device missing"
expect_lacks "$work/noport.out" "Enter year" "device missing: before the year is asked"

run full 'x\r' ZYBRA_LPT1=/dev/full -- 1993
expect_eq "$(cat "$work/full.status")" 27 "device full: exit status"
expect_has "$work/full.out" "Error 27" "device full"
expect_lacks "$work/full.out" "All done!" "device full"

# Standard output that takes nothing: the report still reaches standard error.
printf 'x\r' | ZYBRA_LPT1=/dev/full "$zybra" 1993 >/dev/full 2>"$work/stdout_full.err"
expect_eq $? 57 "standard output full: exit status"
expect_has "$work/stdout_full.err" "Error 57: Device I/O error" "standard output full: the report"

run overflow 'x' ZYBRA_LPT1="file:$work/overflow.pcl" -- 40000
expect_has "$work/overflow.out" "Error 6" "overflow"
expect_lacks "$work/overflow.out" "is a" "overflow: no summary"

run comspec 'x\r' ZYBRA_LPT1="file:$work/comspec.pcl" COMSPEC="$work/nothing-here" -- 1993
expect_has "$work/comspec.out" "All done!" "missing interpreter"
expect_has "$work/comspec.out" "Error 53" "missing interpreter"

# UTF-8 through a pipe becomes code page 437, as from the terminal; a byte that begins no UTF-8
# character is its own code page 437 byte.
run utf8 'x1995\xc3\xa4\r\r' ZYBRA_LPT1="file:$work/utf8.pcl" --
expect_has "$work/utf8.out" "Enter year: 1995ä" "UTF-8 through a pipe"
expect_has "$work/utf8.out" "1995ä is a normal year" "UTF-8 through a pipe"
grep -qaF $'1995\x84' "$work/utf8.pcl" || fail "UTF-8 through a pipe: 1995 and byte 0x84 on the page"
run cp437 'x1995\x84\rn' ZYBRA_LPT1="file:$work/cp437.pcl" --
expect_has "$work/cp437.out" "Enter year: 1995ä" "a code page 437 byte through a pipe"
# The command line is read the same way (and upper-cased).
run cp437_arg 'xn' ZYBRA_LPT1="file:$work/cp437_arg.pcl" -- $'1995\x84'
expect_has "$work/cp437_arg.out" "1995Ä is a normal year" "a code page 437 byte on the command line"
run utf8_arg 'xn' ZYBRA_LPT1="file:$work/utf8_arg.pcl" -- $'1995\xc3\xa4'
expect_has "$work/utf8_arg.out" "1995Ä is a normal year" "UTF-8 on the command line"

# --- In a real terminal ------------------------------------------------------------------------
ARGS="" tmux_run tty "ZYBRA_LPT1=file:$work/tty.pcl"
screen -e | head -1 | grep -qF $'\e[30m\e[47mZYBRA' || fail "tty: title bar black on light grey"
keys F1  # an extended key dismisses the help, whole
wait_for "Enter year:" "tty: prompt"
keys 1 9 9 4 BSpace 3 Enter
wait_for "Print now? (Y/n)" "tty: question"
keys Enter
wait_for "All done!" "tty: finish"
terminal_restored tty
expect_eq "$(tmux -S "$socket" display -p '#{cursor_y} #{cursor_x}')" "8 0" \
    "tty: the shell continues on the row after the last output"
screen -e | grep -qF $'\e[97m\e[40mEnter' || fail "tty: dialogue bright white on black"
expect_eq "$(cat "$work/tty.status")" 0 "tty: exit status"
expect_eq "$(stat -c %s "$work/tty.pcl" 2>/dev/null)" 12882 "tty: page size"
cmp "$work/tty.pcl" "$golden" || fail "tty: the page byte for byte"
screen | grep -qF "1993 is a normal year and January 1st falls on a Friday." || fail "tty: summary"

ARGS="" tmux_run ctrlc "ZYBRA_LPT1=file:$work/ctrlc.pcl"
keys x
wait_for "Enter year:" "ctrl+c: prompt"
keys 1 9 C-c
terminal_restored ctrlc
expect_eq "$(cat "$work/ctrlc.status")" 0 "ctrl+c: a silent end"
[ ! -e "$work/ctrlc.pcl" ] || fail "ctrl+c: nothing printed"

# PC keys from the terminal's sequences: each is one key, whole.
ARGS="1993" tmux_run altkey "ZYBRA_LPT1=file:$work/altkey.pcl"
keys M-n  # Esc and n: one key, which only dismisses the help
wait_for "Print now? (Y/n)" "Alt+N: question"
keys Enter
wait_for "All done!" "Alt+N: nothing reached the question, so it prints"
expect_eq "$(stat -c %s "$work/altkey.pcl" 2>/dev/null)" 12882 "Alt+N: page size"

ARGS="" tmux_run backtab "ZYBRA_LPT1=file:$work/backtab.pcl"
keys BTab
wait_for "Enter year:" "Shift+Tab dismisses the help"
keys 1 9 9 4 C-Left Enter  # an extended key: code 0 joins the year, nothing is erased
wait_for "Print now? (Y/n)" "Ctrl+Left: question"
screen | grep -qF "January 1st falls on a Saturday." || fail "Ctrl+Left: the year stays 1994"
keys n
wait_done backtab

# Ctrl+\ is a key (code 28), not a quit: the run goes on at the year prompt.
ARGS="" tmux_run ctrlbackslash "ZYBRA_LPT1=file:$work/ctrlbackslash.pcl"
keys x
wait_for "Enter year:" "Ctrl+\\: prompt"
keys 'C-\'
sleep 0.3
keys BSpace 1 9 9 3 Enter  # the key took one place in the field
wait_for "Print now? (Y/n)" "Ctrl+\\: the run goes on"
keys n
terminal_restored ctrlbackslash
expect_eq "$(cat "$work/ctrlbackslash.status")" 0 "Ctrl+\\: an orderly end"

# A key typed while the program starts is kept for it: it dismisses the help screen.
tmux_shell typeahead 80x25 "sleep 1; ZYBRA_LPT1=file:$work/typeahead.pcl zybra 1993"
keys x
wait_for "Print now? (Y/n)" "type-ahead: the key typed at start dismissed the help"
keys n
wait_ended typeahead 5 || fail "type-ahead: the run did not end"

for signal in TERM HUP QUIT SEGV; do
    ARGS="1993" tmux_run "sig$signal" "ZYBRA_LPT1=file:$work/sig.pcl"
    kill -s "$signal" "$(program_pid)"
    terminal_restored "sig$signal"
    status=$(cat "$work/sig$signal.status")
    [ "$status" -gt 128 ] || fail "SIG$signal: ends by the signal (status $status)"
done

ARGS="1993" tmux_run question "ZYBRA_LPT1=file:$work/question.pcl"
keys x
wait_for "Print now? (Y/n)" "term at the question"
kill -TERM "$(program_pid)"
terminal_restored question
[ ! -e "$work/question.pcl" ] || fail "term at the question: nothing printed"

finish "end to end"
