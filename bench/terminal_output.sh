#!/usr/bin/env bash
# Keeps what zybra sends to a real terminal (a pseudo-terminal, through bench/pty_run.py) in a few
# typed runs, one file each in OUT_DIR, so that two builds can be compared byte for byte:
#   bash bench/terminal_output.sh OLD_BUILD old && bash bench/terminal_output.sh build new &&
#   diff -r old new
# The runs: 1993 printed; a year typed with a correction and declined; the window resized at the
# help screen; a year too long for its row; a terminal too small for the screen (the transcript).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zybra=$(realpath "$1/zybra")
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NAME PTY_RUN_ARGUMENTS... -- ZYBRA_ARGUMENTS...
typed() {
    local name=$1; shift
    local steps=()
    while [ "$1" != "--" ]; do steps+=("$1"); shift; done
    shift
    ZYBRA_LPT1="file:$work/$name.pcl" COMSPEC= python3 "$here/pty_run.py" "${steps[@]}" \
        -- "$zybra" "$@" || echo "$name: exit status $?" >>"$out/status"
}

: >"$out/status"
typed print "$out/print" "continue..." x "(Y/n)" '\r' -- 1993
typed typed "$out/typed" "continue..." x "year:" '19x\x7f93\r' "(Y/n)" n --
typed resized "$out/resized" "continue..." "@100x30" "continue..." x "(Y/n)" '\r' -- 1993
typed long "$out/long" "continue..." x "year:" "$(printf '9%.0s' {1..100})\\r" --
typed small --size 60x20 "$out/small" "continue..." x "(Y/n)" '\r' -- 1993
