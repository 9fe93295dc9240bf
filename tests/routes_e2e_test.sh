#!/usr/bin/env bash
# The network-printer and print-queue routes end to end, against a TCP listener of our own and a
# private cupsd with a raw and a PostScript queue, in two groups that run side by side: the
# AppSocket route and the program's options (socket), and the CUPS queues (cups).
# Usage: routes_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER PATH_TO_PAGE_COMPARE socket|cups
zybra=$(realpath "$1")
listener=$(realpath "$2")
compare=$(realpath "$3")
group=$4
source "$(dirname "$0")/lib.sh"  # $work is traversable by lp, as CUPS filters need

# run NAME INPUT SETTING ARGS...: the program through pipes with ZYBRA_LPT1=SETTING
run() {
    local name=$1 input=$2 setting=$3; shift 3
    printf '%b' "$input" | ZYBRA_LPT1="$setting" "$zybra" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}

# The page as the file: route writes it, to compare with.
run reference 'x\r' "file:$work/reference.pcl" 1993
expect_eq "$(stat -c %s "$work/reference.pcl")" 12882 "reference page"

# start_listener OUTFILE [RESET_AFTER]: sets $port
start_listener() {
    start_on_port /dev/null "$listener" "$@"
}

# --- AppSocket ---------------------------------------------------------------------------------
if [ "$group" == socket ]; then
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

# A printer that answers the page with bytes without end and never closes its side: it has
# acknowledged every byte, so the run ends well at the close wait, having read what the printer
# says at a walking pace, not at 100% CPU. The close wait (10 s) is never longer than the device
# timeout, shortened here to 2 s.
start_listener "$work/flood.received" flood
printf 'x\r' | ZYBRA_LPT1="socket://127.0.0.1:$port" ZYBRA_TEST_END_WAIT_MS=0 ZYBRA_TEST_STALL_MS=2000 \
    timeout 60 /usr/bin/time -f '%e %U %S' -o "$work/flood.time" "$zybra" 1993 >"$work/flood.out" 2>&1
expect_eq $? 0 "flood: exit status ($(tail -2 "$work/flood.out" | tr '\n' '|'))"
expect_has "$work/flood.out" "All done!" "flood"
cmp -s "$work/flood.received" "$work/reference.pcl" || fail "flood: the page arrives byte for byte"
read -r seconds user system < <(tail -1 "$work/flood.time")
awk -v s="$seconds" 'BEGIN { exit !(s >= 2 && s <= 4) }' || fail "flood: the run took $seconds s"
awk -v u="$user" -v k="$system" 'BEGIN { exit !(u + k <= 0.2) }' ||
    fail "flood: $user s user and $system s system CPU"
echo "flood: $seconds s, CPU $user s user + $system s system; at the listener: $(tr '\n' ';' <"$work/flood.received.log")"

run refused 'x\r' "socket://127.0.0.1:1" 1993
expect_has "$work/refused.out" "Error 71" "no listener"
expect_lacks "$work/refused.out" "is a normal year" "no listener: before the year"

# --help and --version alone: the text on standard output and status 0, no port opened, no
# dialogue; with anything after them they are the year text as before.
connections=$(wc -l <"$work/socket.received.log")
ZYBRA_LPT1="socket://127.0.0.1:$port" "$zybra" --help >"$work/help.out" 2>"$work/help.err" </dev/null
expect_eq $? 0 "--help: exit status"
expect_has "$work/help.out" "Usage: zybra [YEAR] [/P#]" "--help"
expect_has "$work/help.out" "lpstat -p -d" "--help: how to find the queues"
expect_eq "$(wc -l <"$work/help.out")" 10 "--help: a few lines"
expect_eq "$(cat "$work/help.err")" "" "--help: nothing on standard error"
ZYBRA_LPT1="socket://127.0.0.1:$port" "$zybra" --version >"$work/version.out" </dev/null
expect_eq $? 0 "--version: exit status"
expect_eq "$(cat "$work/version.out")" "zybra 4.0" "--version"
sleep 0.2
expect_eq "$(wc -l <"$work/socket.received.log")" "$connections" "--help, --version: no connection"
run help_year 'x' "socket://127.0.0.1:$port" --help 2027
expect_has "$work/help_year.out" "Invalid year" "--help 2027: the year text"

run unknown 'x1993\r\r' "socket://no-such-printer.invalid:9100"
expect_has "$work/unknown.out" "Error 68" "unknown host"
expect_lacks "$work/unknown.out" "Enter year" "unknown host: before the year prompt"
finish "printer routes: AppSocket"
fi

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
expect_eq "$(job_attributes calendar "$(last_job calendar)" job-name)" "ZYBRA 1993" "cups: job name"

run cups_declined 'xn' "cups:calendar" 1993
expect_eq "$(lpstat -W all -o calendar | wc -l)" 1 "cups: a declined run creates no job"

run cups_missing 'x1993\r\r' "cups:no-such-queue"
expect_has "$work/cups_missing.out" "Error 68" "missing queue"
expect_lacks "$work/cups_missing.out" "Enter year" "missing queue: before the year prompt"

# jobs QUEUE: how many jobs the queue has had
jobs() { lpstat -W all -o "$1" | wc -l; }

# A raw queue as users make one for a LaserJet: no driver, a socket device. CUPS lists PDF among
# its formats all the same; the printer must get the PCL page, byte for byte.
start_listener "$work/laser.received"
lpadmin -p laser -E -v "socket://127.0.0.1:$port" 2>/dev/null || fail "lpadmin could not make the raw queue"
run raw_queue 'x\r' "cups:laser" 1993
expect_eq "$(cat "$work/raw_queue.status")" 0 "raw queue: exit status"
expect_has "$work/raw_queue.out" "All done!" "raw queue"
wait_for_no_jobs laser
cmp -s "$work/laser.received" "$work/reference.pcl" ||
    fail "raw queue: the page arrives byte for byte (got $(head -c 8 "$work/laser.received" | od -An -c))"
# Nor does a raw queue need a temporary folder: nothing is drawn for it (the paper setting is
# checked on it as on every route: outside_input_test.sh).
: >"$work/laser.received"
TMPDIR=/nonexistent run raw_queue_tmp 'x\r' "cups:laser" 1993
expect_has "$work/raw_queue_tmp.out" "All done!" "raw queue, no temporary folder"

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

# A drawn page's paper is checked at open, as pdf: checks it; the page comes back from
# zybra-render through a pipe, whatever TMPDIR says.
ZYBRA_PAPER=b5 run drawn_paper 'x1993\r\r' "cups:postscript"
expect_eq "$(cat "$work/drawn_paper.status")" 5 "drawn page, ZYBRA_PAPER=b5: exit status"
expect_has "$work/drawn_paper.out" "ZYBRA_PAPER=b5" "drawn page, ZYBRA_PAPER=b5"
expect_lacks "$work/drawn_paper.out" "Enter year" "drawn page, ZYBRA_PAPER=b5: before the year prompt"
expect_eq "$(jobs postscript)" 1 "drawn page checks: no job"
TMPDIR=/nonexistent run drawn_tmp 'x\r' "cups:postscript" 1993
expect_eq "$(cat "$work/drawn_tmp.status")" 0 "drawn page, TMPDIR=/nonexistent: exit status"
expect_has "$work/drawn_tmp.out" "All done!" "drawn page, TMPDIR=/nonexistent"
expect_eq "$(jobs postscript)" 2 "drawn page, TMPDIR=/nonexistent: the job"
wait_for_no_jobs postscript

# The job's name is cut to the 255 octets IPP allows (the server refuses a longer one).
run cups_long 'x\r' "cups:calendar" "$(printf '0%.0s' $(seq 300))1993"
expect_has "$work/cups_long.out" "All done!" "long year text"
wait_for_no_jobs calendar
expect_eq "$(job_attributes calendar "$(last_job calendar)" job-name)" "ZYBRA $(printf '0%.0s' $(seq 249))" \
    "long year text: the job name is cut to 255 octets"

# A queue that rejects jobs is refused at open, with its reason, before the year is asked.
cupsreject -r "out of toner" calendar
run cups_rejecting 'x1993\r\r' "cups:calendar"
expect_eq "$(cat "$work/cups_rejecting.status")" 71 "rejecting queue: exit status"
expect_has "$work/cups_rejecting.out" "Error 71" "rejecting queue"
report_has "$work/cups_rejecting.out" "cups:calendar (LPT1): the queue rejects jobs: out of toner" \
    "rejecting queue: its reason"
expect_lacks "$work/cups_rejecting.out" "Enter year" "rejecting queue: before the year prompt"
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
# An unset LPT1 on a machine without /dev/lp0 prints where lp prints; with no default
# destination the report names queues to choose from, and pdf:.
lp0_absent=true
if [ -e /dev/lp0 ]; then
    lp0_absent=false
    skip_part "unset LPT1: this machine has /dev/lp0, which it prints on"
fi
if $lp0_absent; then
    run lpt1_none 'x1993\r\r' ""
    expect_eq "$(cat "$work/lpt1_none.status")" 68 "unset LPT1, no default: exit status"
    report_has "$work/lpt1_none.out" "cups: (LPT1), $CUPS_SERVER: CUPS has no default destination" \
        "unset LPT1, no default"
    expect_has "$work/lpt1_none.out" "cups:calendar" "unset LPT1, no default: a queue named"
    expect_has "$work/lpt1_none.out" "pdf:calendar.pdf" "unset LPT1, no default: pdf: named"
    expect_lacks "$work/lpt1_none.out" "Enter year" "unset LPT1, no default: before the prompt"
fi
lpadmin -d calendar
run default_server 'x\r' "cups:" 1993
expect_eq "$(jobs calendar)" 3 "server's default: the job is on it"
if $lp0_absent; then
    run lpt1_default 'x\r' "" 1993
    expect_has "$work/lpt1_default.out" "All done!" "unset LPT1, a default destination"
    expect_eq "$(jobs calendar)" 4 "unset LPT1: the job is on the default destination"
    wait_for_no_jobs calendar
fi
LPDEST=postscript run default_lpdest 'x\r' "cups:" 1993
expect_eq "$(jobs postscript)" 3 "LPDEST: the job is on its queue"
lpoptions -d postscript >/dev/null
run default_lpoptions 'x\r' "cups:" 1993
expect_eq "$(jobs postscript)" 4 "lpoptions -d: the job is on its queue"
wait_for_no_jobs postscript

# Saved options go with the job as lp sends them, and a saved media is the drawn page's paper:
# the Letter queue, with media=A4 saved, gets an A4 page and an A4 job.
lpoptions -p postscript -o media=A4 >/dev/null
: >"$cups/postscript.out"
run saved_media 'x\r' "cups:postscript" 1993
expect_has "$work/saved_media.out" "All done!" "saved media"
wait_for_no_jobs postscript
job=$(last_job postscript)
expect_eq "$(job_attributes postscript "$job" media)" A4 "saved media: the job asks for media=A4"
document="$cups/spool/$(printf 'd%05d-001' "$job")"  # the PDF as the program sent it
grep -aqE "MediaBox \[ ?0 0 595\.[0-9]+ 841\.[0-9]+ ?\]" "$document" ||
    fail "saved media: the page is drawn on A4: $(grep -ao 'MediaBox[^]]*' "$document")"
grep -aqE "BoundingBox: 0 0 59[45] 84[12]|PageSize \[59[45](\.[0-9]+)? 84[12]" "$cups/postscript.out" ||
    fail "saved media: the printer gets an A4 page: $(grep -aE 'BoundingBox|PageSize' "$cups/postscript.out" | head -3 | tr '\n' '|')"
lpoptions -p postscript -r media >/dev/null

# The server stops answering (SIGSTOP): the open gives up within the device timeout, and a
# SIGTERM meanwhile ends the run at once, by the signal.
kill -STOP "$cupsd_pid"
started=$SECONDS
printf 'x1993\r\r' | ZYBRA_TEST_STALL_MS=500 ZYBRA_LPT1=cups:calendar timeout 30 "$zybra" \
    >"$work/frozen.out" 2>&1
expect_eq $? 71 "stopped server: exit status"
[ $((SECONDS - started)) -lt 10 ] || fail "stopped server: the open gave up in time"
printf x >"$work/one.key"
ZYBRA_LPT1=cups:calendar "$zybra" 1993 <"$work/one.key" >"$work/frozen_term.out" 2>&1 &
frozen=$!
for _ in $(seq 250); do  # until it has connected to the server, and waits for its answer
    ls -l "/proc/$frozen/fd" 2>/dev/null | grep -q 'socket:' && break
    sleep 0.02
done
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
wait_file "$work/cups_dies.out" "Print now?"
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

finish "printer routes: CUPS"
