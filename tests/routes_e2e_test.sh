#!/usr/bin/env bash
# The network-printer and print-queue routes end to end, against a TCP listener of our own and a
# private cupsd with a raw and a PostScript queue.
# Usage: routes_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER PATH_TO_PAGE_COMPARE
zybra=$(realpath "$1")
listener=$(realpath "$2")
compare=$(realpath "$3")
source "$(dirname "$0")/lib.sh"  # $work is traversable by lp, as CUPS filters need

# run NAME INPUT SETTING ARGS...: the program through pipes with ZYBRA_LPT1=SETTING
run() {
    local name=$1 input=$2 setting=$3; shift 3
    printf '%b' "$input" | ZYBRA_LPT1="$setting" "$zybra" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}

# spool_has EXTENDED_REGEX: whether a job's control file names it; cupsd writes the file a moment
# after the job has ended, so it is looked at for up to 5 seconds.
spool_has() {
    for _ in $(seq 100); do grep -aqE "$1" "$cups"/spool/c* 2>/dev/null && return 0; sleep 0.05; done
    return 1
}

# The page as the file: route writes it, to compare with.
run reference 'x\r' "file:$work/reference.pcl" 1993
expect_eq "$(stat -c %s "$work/reference.pcl")" 12882 "reference page"

# start_listener OUTFILE [RESET_AFTER]: sets $port
start_listener() {
    local portfile="$work/port.$RANDOM"
    "$listener" "$@" >"$portfile" 2>/dev/null </dev/null &
    cleanups+=("stop $!")
    for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.02; done
    port=$(head -1 "$portfile")
}

# --- AppSocket ---------------------------------------------------------------------------------
start_listener "$work/socket.received"
started=$(date +%s%N)
run socket 'x\r' "socket://127.0.0.1:$port" 1993
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
expect_eq "$(cat "$work/socket.status")" 0 "socket: exit status"
expect_has "$work/socket.out" "All done!" "socket"
cmp -s "$work/socket.received" "$work/reference.pcl" || fail "socket: the page arrives byte for byte"
echo "socket: whole run ${elapsed_ms} ms; at the listener: $(tr '\n' ';' <"$work/socket.received.log")"

run socket_declined 'xn' "socket://127.0.0.1:$port" 1993
expect_eq "$(stat -c %s "$work/socket.received")" 12882 "socket: a declined run sends nothing"

start_listener "$work/reset.received" 1024
run reset 'x\r' "socket://127.0.0.1:$port" 1993
expect_eq "$(cat "$work/reset.status")" 72 "reset: exit status"
expect_has "$work/reset.out" "Error 72" "reset: write fault"
expect_lacks "$work/reset.out" "All done!" "reset"

run refused 'x\r' "socket://127.0.0.1:1" 1993
expect_has "$work/refused.out" "Error 71" "no listener"
expect_lacks "$work/refused.out" "is a normal year" "no listener: before the year"

run unknown 'x1993\r\r' "socket://no-such-printer.invalid:9100"
expect_has "$work/unknown.out" "Error 68" "unknown host"
expect_lacks "$work/unknown.out" "Enter year" "unknown host: before the year prompt"

# --- CUPS ---------------------------------------------------------------------------------------
cups="$work/cups"
start_cupsd "$cups"
# A pass-through driver: raw jobs reach a file: device byte for byte (a queue without one
# silently writes nothing there).
cat >"$cups/passthrough.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Generic"
*Product: "(Pass-through)"
*ModelName: "Generic pass-through"
*ShortNickName: "Generic pass-through"
*NickName: "Generic pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter/Letter: "612 792"
PPD
touch "$cups/queue.out"
chmod 666 "$cups/queue.out"
lpadmin -p calendar -E -v "file://$cups/queue.out" -P "$cups/passthrough.ppd" 2>/dev/null ||
    fail "lpadmin could not make the queue"

run cups 'x\r' "cups:calendar" 1993
expect_eq "$(cat "$work/cups.status")" 0 "cups: exit status"
expect_has "$work/cups.out" "All done!" "cups"
wait_for_no_jobs calendar
cmp -s "$cups/queue.out" "$work/reference.pcl" || fail "cups: the page arrives byte for byte"
expect_eq "$(lpstat -W completed -o calendar | wc -l)" 1 "cups: one job"
spool_has "ZYBRA 1993" || fail "cups: job name 'ZYBRA 1993'"

run cups_declined 'xn' "cups:calendar" 1993
expect_eq "$(lpstat -W all -o calendar | wc -l)" 1 "cups: a declined run creates no job"

run cups_missing 'x1993\r\r' "cups:no-such-queue"
expect_has "$work/cups_missing.out" "Error 68" "missing queue"
expect_lacks "$work/cups_missing.out" "Enter year" "missing queue: before the year prompt"

# jobs QUEUE: how many jobs the queue has had
jobs() { lpstat -W all -o "$1" | wc -l; }

# A PostScript printer: the queue gets the page drawn as a PDF and CUPS's filters make PostScript
# of it, whose picture (Ghostscript's) has its box lines where the png: route draws them.
touch "$cups/postscript.out"
chmod 666 "$cups/postscript.out"
lpadmin -p postscript -E -v "file://$cups/postscript.out" -m drv:///sample.drv/generic.ppd 2>/dev/null ||
    fail "lpadmin could not make the PostScript queue"
run postscript 'x\r' "cups:postscript" 1993
expect_eq "$(cat "$work/postscript.status")" 0 "postscript: exit status"
expect_has "$work/postscript.out" "All done!" "postscript"
wait_for_no_jobs postscript
expect_eq "$(head -c 4 "$cups/postscript.out")" "%!PS" "postscript: the printer gets PostScript"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r150 -sOutputFile="$work/postscript.pgm" \
    "$cups/postscript.out" || fail "postscript: Ghostscript cannot render what the printer got"
ZYBRA_PAPER=letter run letter_png 'x\r' "png:$work/letter.png" 1993
"$compare" "$work/letter.png" "$work/postscript.pgm" >"$work/postscript.compare" ||
    fail "postscript: box lines where the png: route draws them: $(cat "$work/postscript.compare")"
run postscript_declined 'xn' "cups:postscript" 1993
expect_eq "$(jobs postscript)" 1 "postscript: a declined run creates no job"

# The job's name is cut to the 255 octets IPP allows (the server refuses a longer one).
run cups_long 'x\r' "cups:calendar" "$(printf '0%.0s' $(seq 300))1993"
expect_has "$work/cups_long.out" "All done!" "long year text"
wait_for_no_jobs calendar
spool_has "ZYBRA 0{249}" && ! grep -aqE "ZYBRA 0{250}" "$cups"/spool/c* ||
    fail "long year text: the job name is cut to 255 octets"

# A queue that rejects jobs answers the job with an IPP error.
cupsreject calendar
run cups_rejecting 'x\r' "cups:calendar" 1993
expect_has "$work/cups_rejecting.out" "Error 71" "rejecting queue"
expect_lacks "$work/cups_rejecting.out" "All done!" "rejecting queue"
expect_eq "$(jobs calendar)" 2 "rejecting queue: no job"
cupsaccept calendar

# cups: alone prints on the default destination as lp finds it: none is Error 68 at open; then
# the server's default, LPDEST over it, and the user's lpoptions -d over the server's default.
export HOME="$work/home" CUPS_SERVERROOT="$work/client"  # a private lpoptions file
mkdir -p "$HOME" "$CUPS_SERVERROOT"
unset LPDEST PRINTER
run default_none 'x1993\r\r' "cups:"
expect_has "$work/default_none.out" "Error 68" "no default destination"
expect_lacks "$work/default_none.out" "Enter year" "no default destination: before the year prompt"
lpadmin -d calendar
run default_server 'x\r' "cups:" 1993
expect_eq "$(jobs calendar)" 3 "server's default: the job is on it"
LPDEST=postscript run default_lpdest 'x\r' "cups:" 1993
expect_eq "$(jobs postscript)" 2 "LPDEST: the job is on its queue"
lpoptions -d postscript >/dev/null
run default_lpoptions 'x\r' "cups:" 1993
expect_eq "$(jobs postscript)" 3 "lpoptions -d: the job is on its queue"
wait_for_no_jobs postscript

# The server stops answering (SIGSTOP): the open gives up within the device timeout, and a
# SIGTERM meanwhile ends the run at once, by the signal.
kill -STOP "$cupsd_pid"
started=$SECONDS
printf 'x1993\r\r' | ZYBRA_TEST_STALL_MS=2000 ZYBRA_LPT1=cups:calendar timeout 30 "$zybra" \
    >"$work/frozen.out" 2>&1
expect_eq $? 71 "stopped server: exit status"
[ $((SECONDS - started)) -lt 10 ] || fail "stopped server: the open gave up in time"
printf x >"$work/one.key"
ZYBRA_LPT1=cups:calendar "$zybra" 1993 <"$work/one.key" >"$work/frozen_term.out" 2>&1 &
frozen=$!
sleep 1
started=$SECONDS
kill -TERM "$frozen"
wait "$frozen"
expect_eq $? $((128 + 15)) "stopped server, SIGTERM: ends by the signal"
[ $((SECONDS - started)) -lt 5 ] || fail "stopped server, SIGTERM: at once"
kill -CONT "$cupsd_pid"

# The server dies while the run waits at the question: the job cannot be made.
mkfifo "$work/keys"
exec {keys}<>"$work/keys"
ZYBRA_LPT1=cups:calendar "$zybra" 1993 <"$work/keys" >"$work/cups_dies.out" 2>&1 &
dying=$!
printf x >&"$keys"
for _ in $(seq 100); do grep -qF "Print now?" "$work/cups_dies.out" && break; sleep 0.05; done
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null
printf '\r' >&"$keys"
wait "$dying"
expect_eq $? 71 "server dies: exit status"
expect_has "$work/cups_dies.out" "Error 71" "server dies"
expect_lacks "$work/cups_dies.out" "All done!" "server dies"
exec {keys}>&-

run cups_stopped 'x1993\r\r' "cups:calendar"
expect_has "$work/cups_stopped.out" "Error 71" "stopped server"
expect_lacks "$work/cups_stopped.out" "Enter year" "stopped server: before the year prompt"

finish "printer routes"
