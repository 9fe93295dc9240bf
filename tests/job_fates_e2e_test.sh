#!/usr/bin/env bash
# What becomes of a job on a CUPS server, told truly, against a private cupsd that is reached over
# TCP as a remote server is, in groups that run side by side: a held job ends the run as a page
# does, a job that CUPS holds for a time is followed until that time is known not to have come,
# names no queue can have are refused unsent, and a queue is named as the server names it (holds);
# a stopped job and a stopped queue get the commands that print them, and every command a report
# gives works as given from a shell without CUPS_SERVER (stops). Two groups wait on cupsd's own
# clock: a hold whose time has come, which cupsd releases at its look at held jobs, every 10 s
# (due), and the hold CUPS puts on a job its backend gave up sending (retried).
# Usage: job_fates_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER holds|stops|due|retried
zybra=$(realpath "$1")
listener=$(realpath "$2")
group=$3
source "$(dirname "$0")/lib.sh"
private_settings

# run NAME INPUT ARGS...: the program through pipes, its settings before it ("ZYBRA_LPT1=...")
run() {
    local name=$1 input=$2; shift 2
    printf '%b' "$input" | env "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
ended() {  # NAME STATUS: the run ended with STATUS, and without "All done!" unless it is 0
    expect_eq "$(cat "$work/$1.status")" "$2" "$1: exit status ($(tail -3 "$work/$1.out" | tr '\n' '|'))"
    [ "$2" -eq 0 ] || expect_lacks "$work/$1.out" "All done!" "$1"
}
# start_listener NAME: a stand-in printer that keeps what it gets in $work/NAME.got; sets $port
start_listener() {
    start_on_port /dev/null "$listener" "$work/$1.got" -1 0
}
# raw_queue NAME [LPADMIN OPTIONS...]: a queue without a driver whose printer is a listener
raw_queue() {
    local name=$1; shift
    start_listener "$name"
    lpadmin -p "$name" -E -v "socket://127.0.0.1:$port" "$@" 2>/dev/null || fail "lpadmin $name"
}
# printed NAME WHAT: the listener of queue NAME has the whole page, once CUPS has sent it
printed() {
    wait_for_no_jobs "$1"
    cmp -s "$work/$1.got" "$work/reference.pcl" || fail "$2: the page at the printer"
}
# period_due PERIOD SECONDS: cupsd, by this clock and zone (which it shares), releases a job held
# for PERIOD at once, SECONDS from now
period_due() {
    local hour day
    hour=$((10#$(date -d "@$((EPOCHSECONDS + $2))" +%H)))
    day=$(date -d "@$((EPOCHSECONDS + $2))" +%u)  # 1 Monday .. 7 Sunday
    case $1 in
        day-time) [ "$hour" -lt 18 ] ;;
        evening | night) [ "$hour" -lt 6 ] || [ "$hour" -ge 18 ] ;;
        second-shift) [ "$hour" -ge 16 ] ;;
        third-shift) [ "$hour" -lt 8 ] ;;
        weekend) [ "$day" -ge 6 ] || { [ "$day" -eq 5 ] && [ "$hour" -ge 18 ]; } ;;
    esac
}
# steady_period due|waiting: a period whose time has come, or one whose has not, now and for the
# next 20 seconds, which the group's run takes
steady_period() {
    local period
    for period in day-time evening night second-shift third-shift weekend; do
        if period_due "$period" 0 && period_due "$period" 20; then
            [ "$1" == due ] && echo "$period" && return
        elif ! period_due "$period" 0 && ! period_due "$period" 20; then
            [ "$1" == waiting ] && echo "$period" && return
        fi
    done
    return 1
}
# a_period due|waiting: a steady period; where none is (one that waits, in the last seconds of a
# Friday, Saturday or Sunday), one picked past the turn of the hour
a_period() {
    steady_period "$1" || { sleep $((61 - 10#$(date +%S))) && steady_period "$1"; }
}
case $group in
    holds | stops | due | retried) ;;
    *) fail "no such group: $group"; finish "job fates" ;;
esac

printf 'x\r' | ZYBRA_LPT1="file:$work/reference.pcl" "$zybra" 1993 >/dev/null 2>&1
start_cupsd "$work/cups" || finish "job fates"
serve_over_tcp "$work/cups" || finish "job fates"
remote="CUPS_SERVER=$cups_tcp"

if [ "$group" == due ]; then
# A hold whose time has come: cupsd releases it at its next look, and the run follows it to
# paper instead of saying it waits.
period=$(a_period due)
raw_queue due
lpoptions -p "due/later" -o "job-hold-until=$period" >/dev/null
run due 'x\r' "$remote" ZYBRA_LPT1=cups:due/later "$zybra" 1993
ended due 0
expect_has "$work/due.out" "All done!" "due ($period): followed to paper"
expect_lacks "$work/due.out" "is held" "due ($period): no held line"
printed due "due ($period)"
fi

if [ "$group" == retried ]; then
# A printer that does not answer within the backend's connect timeout: the backend gives up,
# and CUPS holds the job itself (resources-are-not-ready) to send it again later; nobody need
# release it, so the run says it prints once the printer is ready, never that it is held. The
# stall (7 s) outlasts the 5 s the backend waits between its two tries; once the job is held,
# nothing moves, and the run ends when the stall has passed.
lpadmin -p refuses -E -v "socket://127.0.0.1:9/?contimeout=1" 2>/dev/null ||
    fail "lpadmin refuses"
run refuses 'x\r' "$remote" ZYBRA_TEST_STALL_MS=7000 ZYBRA_LPT1=cups:refuses "$zybra" 1993
ended refuses 24
expect_has "$work/refuses.out" "The printer is not responding." "refuses: CUPS's words"
expect_lacks "$work/refuses.out" "is held" "refuses: CUPS releases it itself"
report_has "$work/refuses.out" "prints once the printer is ready" "refuses: what becomes of it"
expect_eq "$(job_attributes refuses "$(last_job refuses)" job-state-reasons)" \
    resources-are-not-ready "refuses: held by CUPS to be sent again"
cancel -a refuses
fi

if [ "$group" == holds ]; then
# --- Holds ----------------------------------------------------------------------------------------
# A queue that holds its jobs: the held line takes the place of "All done!", then the run ends as
# after a page, through the command interpreter. Its command releases the job, as given.
raw_queue held -o job-hold-until-default=indefinite
printf '#!/bin/sh\necho "$@" >"%s"\n' "$work/marked" >"$work/mark"
chmod +x "$work/mark"
run held 'x\r' "$remote" COMSPEC="$work/mark" ZYBRA_LPT1=cups:held "$zybra" 1993
ended held 0
expect_lacks "$work/held.out" "All done!" "held: not on paper"
expect_eq "$(tail -3 "$work/held.out" | head -1)" "" "held: an empty row before the held line"
expect_eq "$(tail -2 "$work/held.out" | head -1)" \
    "The job is held until it is released; this releases it:" "held: the held line"
expect_eq "$(tail -1 "$work/held.out")" "  lp -h $cups_tcp -i held-1 -H resume" "held: its command"
expect_eq "$(cat "$work/marked" 2>/dev/null)" "/C exit" "held: the command interpreter ran"
run_hint "$work/held.out" lp "held: the release as given" && printed held "held, released"
cancel -a held

# A time hold whose time has not come: the run follows it for cupsd's look at held jobs (the
# stall's 2 s here), then says when it prints.
period=$(a_period waiting)
raw_queue later
lpoptions -p "later/wait" -o "job-hold-until=$period" >/dev/null
run later 'x\r' "$remote" ZYBRA_TEST_STALL_MS=2000 ZYBRA_LPT1=cups:later/wait "$zybra" 1993
ended later 0
expect_has "$work/later.out" "The job is held " "later ($period): the held line"
expect_lacks "$work/later.out" "lp -h" "later ($period): nothing to release"
expect_eq "$(lpstat -o later | wc -l)" 1 "later ($period): the job waits in the queue"
cancel -a later

# --- Names ---------------------------------------------------------------------------------------
# A name no queue can have is refused at open, naming the setting, and nothing is sent: the server
# here is a listener that keeps whatever comes.
start_listener unsent
run blank 'x1993\r\r' CUPS_SERVER="127.0.0.1:$port" ZYBRA_LPT2="cups:z q" "$zybra" /P2
ended blank 68
report_has "$work/blank.out" 'cups:z q (LPT2): no CUPS queue can be named "z q": it holds a blank' \
    "blank: the setting and the fault"
report_has "$work/blank.out" "Set ZYBRA_LPT2 to choose the printer" "blank: the port's own setting"
[ ! -s "$work/unsent.got.log" ] || fail "blank: sent: $(cat "$work/unsent.got.log")"
LPDEST=" zq" run blank_default 'x1993\r\r' "$remote" ZYBRA_LPT3=cups: "$zybra" /P3
ended blank_default 68
report_has "$work/blank_default.out" "LPDEST names \" zq\" as the default destination; try ZYBRA_LPT3=cups:" \
    "LPDEST with a blank: the setting"
# The name is the fault, whether or not the server answers.
LPDEST=" zq" run blank_unanswered 'x1993\r\r' CUPS_SERVER="$work/no-such.sock" ZYBRA_LPT1=cups: "$zybra"
ended blank_unanswered 68
report_has "$work/blank_unanswered.out" 'LPDEST names " zq" as the default destination; try ZYBRA_LPT1=pdf:calendar.pdf.' \
    "LPDEST with a blank, no server"
# With no scheduler, the file route offered is the port's.
run no_scheduler 'x1993\r\r' CUPS_SERVER="$work/no-such.sock" ZYBRA_LPT3=cups:held "$zybra" /P3
report_has "$work/no_scheduler.out" "ZYBRA_LPT3=pdf:calendar.pdf" "no scheduler: the port's setting"

# A name that a URI holds only percent-encoded.
raw_queue 'z{q}ü'
run braces 'x\r' "$remote" ZYBRA_LPT1='cups:z{q}ü' "$zybra" 1993
ended braces 0
expect_has "$work/braces.out" "All done!" "z{q}ü: printed"
printed 'z{q}ü' "z{q}ü"

# A queue named as the server names it, whatever the case it was typed in.
raw_queue zq
LPDEST=ZQ run upper 'x\r' "$remote" ZYBRA_LPT1=cups: "$zybra" 1993
ended upper 0
expect_has "$work/upper.out" "Sent to zq as job zq-" "LPDEST=ZQ: the server's name"
printed zq "LPDEST=ZQ"

fi

if [ "$group" == stops ]; then
# --- Stopped jobs and queues --------------------------------------------------------------------
# A filter that fails stops the job (CUPS's default); once the driver is mended, the report's
# command prints it.
# The PPD asks for no supply levels: CUPS's socket backend would ask the stand-in printer for them
# over SNMP at the start of every job, and wait 4 s for the answers that never come.
ppd() {  # FILTER: a PostScript printer's PPD whose PDF filter is FILTER
    sed "s|FILTER|$1|" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BREAKS.PPD"
*Manufacturer: "Test"
*Product: "(Breaks)"
*ModelName: "Breaks"
*ShortNickName: "Breaks"
*NickName: "Breaks"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsSNMPSupplies: False
*cupsFilter2: "application/pdf application/vnd.cups-raw 0 FILTER"
*OpenUI *PageSize: PickOne
*DefaultPageSize: Letter
*PageSize Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter: "612 792"
PPD
}
ppd /bin/false >"$work/breaks.ppd"
ppd - >"$work/mended.ppd"
start_listener breaks
lpadmin -p breaks -E -v "socket://127.0.0.1:$port" -P "$work/breaks.ppd" 2>/dev/null ||
    fail "lpadmin breaks"
run breaks 'x\r' "$remote" ZYBRA_LPT1=cups:breaks "$zybra" 1993
ended breaks 71
report_has "$work/breaks.out" "cups:breaks (LPT1): the job is stopped: Filter failed" \
    "breaks: the reason in words"
expect_lacks "$work/breaks.out" "job-state" "breaks: no keywords"
expect_lacks "$work/breaks.out" "once the printer is ready" "breaks: a stopped job waits for no printer"
expect_has "$work/breaks.out" "  cancel -h $cups_tcp breaks-" "breaks: how to drop it"
lpadmin -p breaks -P "$work/mended.ppd" 2>/dev/null || fail "lpadmin breaks: mended"
run_hint "$work/breaks.out" lp "breaks: the restart as given"
wait_for_no_jobs breaks
[ "$(head -c 4 "$work/breaks.got" 2>/dev/null)" == "%PDF" ] || fail "breaks: no page once restarted"

# The queue stops while the job waits (as cupsdisable, or CUPS's error policy after a backend
# failed, stops it): the report's cupsenable, the administrator's command, starts it as given.
raw_queue stops
mkfifo "$work/keys"
exec {keys}<>"$work/keys"
env "$remote" ZYBRA_TEST_STALL_MS=5000 ZYBRA_LPT1=cups:stops "$zybra" 1993 <"$work/keys" \
    >"$work/stops.out" 2>&1 &
stopping=$!
printf x >&"$keys"
wait_file "$work/stops.out" "Print now?"
cupsdisable -r "Jammed at tray 2" stops
printf '\r' >&"$keys"
wait "$stopping"
echo $? >"$work/stops.status"
exec {keys}>&-
ended stops 71
report_has "$work/stops.out" "the queue has stopped: Jammed at tray 2" "stops: the reason"
report_has "$work/stops.out" "the queue's administrator" "stops: whose command it is"
run_hint "$work/stops.out" cupsenable "stops: cupsenable as given" && printed stops "stops, started"

# Refused at open: a queue that rejects jobs, and a stopped one; each hint's command, as given.
raw_queue rejects
cupsreject -r "Full for today" rejects
run rejects 'x1993\r\r' "$remote" ZYBRA_LPT1=cups:rejects "$zybra"
ended rejects 71
report_has "$work/rejects.out" "the queue rejects jobs: Full for today" "rejects: the reason"
run_hint "$work/rejects.out" cupsaccept "rejects: cupsaccept as given"
lpstat -a rejects | grep -q "accepting requests" || fail "rejects: still rejecting"
cupsdisable stops
run stopped 'x1993\r\r' "$remote" ZYBRA_LPT1=cups:stops "$zybra"
ended stopped 71
report_has "$work/stopped.out" "the queue is stopped: Paused" "stopped: the reason"
run_hint "$work/stopped.out" cupsenable "stopped: cupsenable as given"
lpstat -p stops | grep -q enabled || fail "stopped: still stopped"

# A printer that is not there: CUPS goes on trying, and the job prints once the printer is
# ready; the cancel given drops it.
lpadmin -p gone -E -v "socket://127.0.0.1:1" 2>/dev/null || fail "lpadmin gone"
run gone 'x\r' "$remote" ZYBRA_TEST_STALL_MS=2000 ZYBRA_LPT3=cups:gone "$zybra" 1993 /P3
ended gone 24
report_has "$work/gone.out" "prints once the printer is ready" "gone: CUPS goes on trying"
run_hint "$work/gone.out" cancel "gone: cancel as given"
wait_for_no_jobs gone

fi

finish "job fates ($group)"
