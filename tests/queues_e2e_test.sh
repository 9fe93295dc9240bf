#!/usr/bin/env bash
# CUPS queues as people set them up, against a private cupsd: "All done!" only once the printer
# has the page (a stopped queue, a printer that is not there, one that is slow to read), and the
# destinations lp finds (a class, an instance, the defaults that settings name, no scheduler).
# Usage: queues_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER
zybra=$(realpath "$1")
listener=$(realpath "$2")
source "$(dirname "$0")/lib.sh"
private_settings

# run NAME INPUT SETTING ARGS...: the program through pipes with ZYBRA_LPT1=SETTING
run() {
    local name=$1 input=$2 setting=$3; shift 3
    printf '%b' "$input" | ZYBRA_LPT1="$setting" "$zybra" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
# ended NAME STATUS: the run ended with STATUS, and without "All done!" unless it is 0
ended() {
    expect_eq "$(cat "$work/$1.status")" "$2" "$1: exit status ($(tail -3 "$work/$1.out" | tr '\n' '|'))"
    [ "$2" -eq 0 ] || expect_lacks "$work/$1.out" "All done!" "$1"
}
# start_listener NAME [WAIT_MS]: a stand-in printer that keeps what it gets in $work/NAME.pcl;
# sets $port
start_listener() {
    start_on_port /dev/null "$listener" "$work/$1.pcl" -1 "${2:-0}"
}

run reference 'x\r' "file:$work/reference.pcl" 1993
start_cupsd "$work/cups" || finish "queues"

# --- The job followed to paper -----------------------------------------------------------------
start_listener laser
lpadmin -p laser -E -v "socket://127.0.0.1:$port" 2>/dev/null || fail "lpadmin laser"

# A stopped queue is refused at open, with its reason and the command that starts it, which is
# its administrator's; the command names the server, which is not the system's.
cupsdisable -r "Jammed at tray 2" laser
run stopped 'x1993\r\r' "cups:laser"
ended stopped 71
report_has "$work/stopped.out" "cups:laser (LPT1): the queue is stopped: Jammed at tray 2" "stopped"
report_has "$work/stopped.out" "have the queue's administrator start it" "stopped: whose command"
expect_has "$work/stopped.out" "  /usr/sbin/cupsenable -h $CUPS_SERVER laser" "stopped: the hint"
expect_lacks "$work/stopped.out" "Enter year" "stopped: before the year prompt"
run_hint "$work/stopped.out" cupsenable "stopped: the hint as given"
lpstat -p laser | grep -q enabled || fail "stopped: the hint started the queue: $(lpstat -p laser)"

# The queue stops while the job waits: the run ends with the queue's reason, the job left.
mkfifo "$work/keys"
exec {keys}<>"$work/keys"
ZYBRA_TEST_STALL_MS=5000 ZYBRA_LPT1=cups:laser "$zybra" 1993 <"$work/keys" >"$work/stops.out" 2>&1 &
stopping=$!
printf x >&"$keys"
wait_file "$work/stops.out" "Print now?"
cupsdisable -r "Jammed at tray 2" laser
printf '\r' >&"$keys"
wait "$stopping"
echo $? >"$work/stops.status"
exec {keys}>&-
ended stops 71
report_has "$work/stops.out" "the queue has stopped: Jammed at tray 2" "stops: the queue's reason"
report_has "$work/stops.out" "prints once the queue's administrator starts the queue" "stops: whose"
expect_lacks "$work/stops.out" "once the printer is ready" "stops: a stopped queue waits for no printer"
expect_has "$work/stops.out" "  cancel -h $CUPS_SERVER laser-" "stops: the job and how to drop it"
expect_eq "$(lpstat -o laser | wc -l)" 1 "stops: the job is left in the queue"
# The hint's command, as given, starts the queue, and the job left in it prints.
run_hint "$work/stops.out" cupsenable "stops: the hint as given"
wait_for_no_jobs laser
cmp -s "$work/laser.pcl" "$work/reference.pcl" || fail "stops: the page, once the queue is started"

# A printer that is not there: CUPS retries with the same message, and nothing moves. The wait
# asks at a steady pace: it takes next to no CPU.
lpadmin -p gone -E -v "socket://127.0.0.1:1" 2>/dev/null || fail "lpadmin gone"
started=$SECONDS
printf 'x\r' | ZYBRA_TEST_STALL_MS=1000 ZYBRA_LPT1=cups:gone /usr/bin/time -f "%U %S" \
    -o "$work/gone.cpu" "$zybra" 1993 >"$work/gone.out" 2>&1
echo $? >"$work/gone.status"
ended gone 24
cpu=$(tail -1 "$work/gone.cpu")
awk -v cpu="$cpu" 'BEGIN { split(cpu, t, " "); exit !(t[1] + t[2] < 0.3) }' ||
    fail "gone: the wait took $cpu s of CPU"
report_has "$work/gone.out" "nothing has moved for 1 s" "gone: the device timeout"
report_has "$work/gone.out" "prints once the printer is ready" "gone: CUPS goes on trying"
[ $((SECONDS - started)) -lt 20 ] || fail "gone: took $((SECONDS - started)) s"
run_hint "$work/gone.out" cancel "gone: the hint as given"
wait_for_no_jobs gone

# A printer that takes a second to read: the run ends only once it has the whole page.
start_listener slow 1000
lpadmin -p slow -E -v "socket://127.0.0.1:$port" 2>/dev/null || fail "lpadmin slow"
started_ms=$((${EPOCHREALTIME/./} / 1000))
run slow 'x\r' "cups:slow" 1993
ended slow 0
expect_has "$work/slow.out" "All done!" "slow"
cmp -s "$work/slow.pcl" "$work/reference.pcl" || fail "slow: the printer has the page at the end"
took_ms=$((${EPOCHREALTIME/./} / 1000 - started_ms))
[ "$took_ms" -ge 1000 ] || fail "slow: ended after $took_ms ms, before the printer read"

# Ctrl+Break while the job is followed ends the run silently, the job left where it is.
start_listener stalled 8000
lpadmin -p stalled -E -v "socket://127.0.0.1:$port" 2>/dev/null || fail "lpadmin stalled"
ZYBRA_LPT1=cups:stalled env --default-signal=INT "$zybra" 1993 < <(printf 'x\r') \
    >"$work/break.out" 2>&1 &
breaking=$!
wait_file "$work/break.out" "Sent to stalled as job stalled-"
kill -INT "$breaking"
wait "$breaking"
echo $? >"$work/break.status"
ended break 0
expect_lacks "$work/break.out" "All done!" "break: silent"
expect_lacks "$work/break.out" "Error" "break: silent"
expect_eq "$(lpstat -o stalled | wc -l)" 1 "break: the job is left in the queue"
cancel -a stalled

# --- Destinations as lp finds them --------------------------------------------------------------
# A class of a raw printer gets the PCL page byte for byte.
# A new class takes no jobs until told to, as lp finds too.
lpadmin -p laser -c office 2>/dev/null && cupsaccept office && cupsenable office ||
    fail "lpadmin -c office"
: >"$work/laser.pcl"
run class 'x\r' "cups:office" 1993
ended class 0
wait_for_no_jobs office
cmp -s "$work/laser.pcl" "$work/reference.pcl" || fail "class: its raw member gets the PCL"

# Route schemes ignore case.
: >"$work/laser.pcl"
run upper 'x\r' "CUPS:laser" 1993
ended upper 0
cmp -s "$work/laser.pcl" "$work/reference.pcl" || fail "CUPS:laser: the page"

# An instance: its saved options, on its queue; as the default (lpoptions -d) too.
lpadmin -p ps -E -v "file:///dev/null" -m drv:///sample.drv/generic.ppd 2>/dev/null ||
    fail "lpadmin ps"
lpoptions -p ps/a4 -o media=A4 >/dev/null
run instance 'x\r' "cups:ps/a4" 1993
ended instance 0
expect_eq "$(job_attributes ps "$(last_job ps)" media)" A4 "instance: the job asks for media=A4"
lpoptions -d ps/a4 >/dev/null
run instance_default 'x\r' "cups:" 1993
ended instance_default 0
expect_eq "$(job_attributes ps "$(last_job ps)" media)" A4 "instance as the default: media=A4"
run instance_unsaved 'x\r' "cups:ps/none" 1993
ended instance_unsaved 0
rm "$HOME/.cups/lpoptions"

# A default that names a missing destination says which setting names what.
PRINTER=nosuch run printer_missing 'x1993\r\r' "cups:"
ended printer_missing 68
report_has "$work/printer_missing.out" "PRINTER names nosuch as the default destination" \
    "PRINTER naming a missing queue"
report_has "$work/printer_missing.out" "cups:laser" "PRINTER naming a missing queue: the choices"

# No scheduler at all: the unset LPT1 says so as cups: does, and offers a file route.
CUPS_SERVER="$work/no-such.sock" run no_scheduler 'x1993\r\r' "cups:"
ended no_scheduler 71
report_has "$work/no_scheduler.out" "the CUPS server does not answer" "no scheduler"
report_has "$work/no_scheduler.out" "Start CUPS" "no scheduler: the hint"
report_has "$work/no_scheduler.out" "pdf:calendar.pdf" "no scheduler: a file route offered"
if [ ! -e /dev/lp0 ]; then
    CUPS_SERVER="$work/no-such.sock" run no_scheduler_lpt1 'x1993\r\r' ""
    ended no_scheduler_lpt1 71
    report_has "$work/no_scheduler_lpt1.out" "Start CUPS" "no scheduler, LPT1 unset"
fi

finish "queues"
