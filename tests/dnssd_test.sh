#!/usr/bin/env bash
# Driverless printers found on the network (DNS-SD), as lp finds them: CUPS's IPP Everywhere test
# printer, ippeveprinter, advertised by a private Avahi whose one interface is the loopback of a
# network namespace of its own, reached through a private D-Bus, beside a private cupsd; in groups
# that run side by side, each with its own. cups:NAME prints on it through the temporary queue CUPS
# makes, or one lp makes meanwhile (printed); a default naming the printer finds it too, the hints
# list it, and without CUPS give the route that prints on it (chosen); a printer gone silent, an
# Avahi, a D-Bus or a D-Bus that hangs is told at once or within its bound, and SIGTERM ends the
# look-up (unanswered).
# Usage: dnssd_test.sh PATH_TO_ZYBRA printed|chosen|unanswered
zybra=$(realpath "$1")
group=$2
source "$(dirname "$0")/lib.sh"
private_settings

# run NAME INPUT SETTING ARGS...: the program through pipes with ZYBRA_LPT1=SETTING; its time in
# milliseconds goes to NAME.ms
run() {
    local name=$1 input=$2 setting=$3 started=${EPOCHREALTIME/./}; shift 3
    printf '%b' "$input" | ZYBRA_LPT1="$setting" "$zybra" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
    echo $(((${EPOCHREALTIME/./} - started) / 1000)) >"$work/$name.ms"
}
# ended NAME STATUS: the run ended with STATUS, and without "All done!" unless it is 0
ended() {
    expect_eq "$(cat "$work/$1.status")" "$2" "$1: exit status ($(tail -3 "$work/$1.out" | tr '\n' '|'))"
    [ "$2" -eq 0 ] || expect_lacks "$work/$1.out" "All done!" "$1"
}
# within NAME MS: the run took less than MS milliseconds
within() {
    [ "$(cat "$work/$1.ms")" -lt "$2" ] || fail "$1: took $(cat "$work/$1.ms") ms, not under $2"
}
# has_queue NAME: the scheduler has the queue NAME (lpstat -p NAME also answers for a printer it
# only found)
has_queue() { lpstat -p 2>/dev/null | grep -q "^printer $1 "; }
# pages PDF: its number of pages
pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ {print $2}'; }

case $group in
    printed | chosen | unanswered) ;;
    *) fail "no such group: $group"; finish "dnssd" ;;
esac
if ! start_dns_sd lo; then
    why=$dns_sd_refused
    [ -n "$why" ] || why=$(tail -q -n 2 "$work/dbus.log" "$work/avahi.log" 2>/dev/null | tr '\n' ' ')
    skip "printers found on the network need DNS-SD in a network namespace of its own, and no" \
        "private D-Bus and Avahi could start there: $why"
fi

# The printer, under a service name that lpstat -e turns into a queue name of its own.
service="ZYBRA test (DNS-SD) $$ (lo)"
name="ZYBRA_test_DNS_SD_$$_lo"
mkdir -p "$work/eve" "$work/keys"
eve_pid=""
for _ in $(seq 10); do
    eve_port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$eve_port") 2>/dev/null && continue  # taken
    ippeveprinter -p "$eve_port" -n localhost -K "$work/keys" -d "$work/eve" -k -c /bin/true \
        -f application/pdf,image/pwg-raster "$service" >"$work/eve.log" 2>&1 </dev/null &
    eve_pid=$!
    cleanups+=("stop $eve_pid")
    # It listens once it is up; one whose port another test took meanwhile ends.
    until (exec 3<>"/dev/tcp/127.0.0.1/$eve_port") 2>/dev/null || ! kill -0 "$eve_pid" 2>/dev/null; do
        sleep 0.05
    done
    kill -0 "$eve_pid" 2>/dev/null && break
done
kill -0 "$eve_pid" 2>/dev/null || fail "ippeveprinter did not start: $(tail -3 "$work/eve.log")"
start_cupsd "$work/cups" || finish "dnssd"
lpadmin -p aaa -E -v file:///dev/null 2>/dev/null && lpadmin -p laser -E -v file:///dev/null ||
    fail "lpadmin"

# lpstat -e lists the printer by the name the program gives it (Avahi may take a moment to have
# it).
for _ in $(seq 40); do lpstat -e 2>/dev/null | grep -qx "$name" && break; sleep 0.25; done
expect_eq "$(lpstat -e | grep -x "$name")" "$name" "lpstat -e names the printer $name"

if [ "$group" == printed ]; then
# --- Printed on through the temporary queue CUPS makes ------------------------------------------
# cups:NAME before any queue of that name exists prints the whole page, as lp -d NAME does; the
# job is followed on the queue CUPS made, whose name names it.
run named 'x\r' "cups:$name" 1993
ended named 0
expect_has "$work/named.out" "Sent to $name as job $name-" "cups:NAME: the job on the temporary queue"
expect_has "$work/named.out" "All done!" "cups:NAME"
expect_eq "$(pages "$(ls "$work"/eve/*-zybra_1993.pdf | tail -1)")" 1 "cups:NAME: the printer's page"
has_queue "$name" || fail "cups:NAME: CUPS has the temporary queue"
# A run that prints nothing makes no queue.
lpadmin -x "$name"
run declined 'xn' "cups:$name" 1993
ended declined 0
! has_queue "$name" || fail "a declined run made a queue"

# lp makes the queue while the run waits at its question: the run's own request then finds it
# made (client-error-not-possible, "already exists"), and prints there.
mkfifo "$work/keys.fifo"
exec {keys}<>"$work/keys.fifo"
ZYBRA_LPT1="cups:$name" "$zybra" 1993 <"$work/keys.fifo" >"$work/raced.out" 2>&1 &
racing=$!
printf x >&"$keys"
wait_file "$work/raced.out" "Print now?"
echo "made by lp" | lp -d "$name" >/dev/null 2>&1 || fail "lp -d $name"
has_queue "$name" || fail "lp made no queue"
printf '\r' >&"$keys"
wait "$racing"
echo $? >"$work/raced.status"
exec {keys}>&-
ended raced 0
expect_has "$work/raced.out" "Sent to $name as job $name-" "a queue lp made meanwhile: the job there"
expect_has "$work/raced.out" "All done!" "a queue lp made meanwhile"
fi

if [ "$group" == chosen ]; then
# A default that names the printer finds it too, a step beyond lp: PRINTER with LPT1 unset.
lpt1="" && [ -e /dev/lp0 ] && lpt1="cups:"
PRINTER=$name run printer_default 'x\r' "$lpt1" 1993
ended printer_default 0
expect_has "$work/printer_default.out" "Sent to $name as job $name-" "PRINTER=NAME"
expect_eq "$(ls "$work"/eve/*-zybra_1993.pdf | wc -l)" 1 "PRINTER=NAME: the printer got the page"

# --- The hints ------------------------------------------------------------------------------------
# A missing destination is offered the queues that take jobs, then the printers found on the
# network; the user's saved default first.
lpadmin -x "$name"
lpoptions -d laser >/dev/null
run missing 'x1993\r\r' "cups:nosuch"
ended missing 68
report_has "$work/missing.out" "Try ZYBRA_LPT1=cups:laser, cups:aaa, cups:$name or pdf:calendar.pdf." \
    "a missing destination: the choices"
rm -f "$HOME/.cups/lpoptions" "$CUPS_SERVERROOT/lpoptions"
# Each choice prints as given: the printer's among them.
choice=$(tr '\n' ' ' <"$work/missing.out" | grep -o "cups:$name")
run choice 'x\r' "$choice" 1993
ended choice 0

# Without a scheduler, the hint gives the printer as a route that prints without CUPS, and that
# route prints.
CUPS_SERVER="$work/no-such.sock" run no_cups 'x1993\r\r' "cups:$name"
ended no_cups 71
report_has "$work/no_cups.out" "Start CUPS" "no scheduler"
route=$(tr '\n' ' ' <"$work/no_cups.out" | grep -o "ZYBRA_LPT1=ipps://[^ ;]*")
expect_eq "$route" "ZYBRA_LPT1=ipps://localhost:$eve_port/ipp/print" "no scheduler: the route offered"
printf 'x\r' | env "$route" "$zybra" 1993 >"$work/route.out" 2>&1
expect_has "$work/route.out" "All done!" "the route offered prints"
fi

if [ "$group" == unanswered ]; then
# A printer that has gone silent, its service still advertised: the queue CUPS makes cannot ask it
# what it takes and never starts; the run ends within the device timeout, with the route that
# prints on it without CUPS.
kill -STOP "$eve_pid"
ZYBRA_TEST_STALL_MS=2000 run silent 'x\r' "cups:$name" 1993
kill -CONT "$eve_pid"
ended silent 24
report_has "$work/silent.out" "the queue CUPS made for the printer has not started in 2 s" \
    "a printer gone silent"
report_has "$work/silent.out" "ZYBRA_LPT1=ipps://localhost:$eve_port/ipp/print" \
    "a printer gone silent: the route without CUPS"
within silent 6000

# --- Look-ups that cannot be made -----------------------------------------------------------------
# A D-Bus that takes the connection and never answers: SIGTERM during the look-up ends the run at
# once, the helper with it, and so does Ctrl+Break, silently; left alone, the run goes on when the
# look-up's bound has passed.
# interrupt NAME SIGNAL STATUS: the run ends with STATUS within a second of SIGNAL, sent during the
# look-up, and leaves no helper behind
interrupt() {
    local name=$1 signal=$2 keys pid helper="" child started took
    mkfifo "$work/$name.fifo"
    exec {keys}<>"$work/$name.fifo"
    ZYBRA_LPT1=cups:nosuch env --default-signal=INT "$zybra" 1993 <"$work/$name.fifo" \
        >"$work/$name.out" 2>&1 &
    pid=$!
    printf x >&"$keys"
    for _ in $(seq 100); do
        for child in $(cat /proc/$pid/task/*/children 2>/dev/null); do
            grep -q zybra-dnssd "/proc/$child/cmdline" 2>/dev/null && helper=$child
        done
        [ -n "$helper" ] && break
        sleep 0.02
    done
    [ -n "$helper" ] || fail "$name: the look-up never started"
    started=${EPOCHREALTIME/./}
    kill "-$signal" "$pid"
    wait "$pid"
    echo $? >"$work/$name.status"
    took=$(((${EPOCHREALTIME/./} - started) / 1000))
    exec {keys}>&-
    ended "$name" "$3"
    [ "$took" -lt 1000 ] || fail "$name: took $took ms"
    [ -z "$helper" ] || [ ! -e "/proc/$helper" ] || fail "$name: the helper is left"
}
kill -STOP "$dbus_pid"
interrupt term TERM 143
interrupt break INT 0
expect_lacks "$work/break.out" "Error" "Ctrl+Break during the look-up: silent"
ZYBRA_TEST_STALL_MS=2000 run hung_bus 'x1993\r\r' "cups:nosuch"
kill -CONT "$dbus_pid"
ended hung_bus 68
report_has "$work/hung_bus.out" "Avahi gave no answer in 2 s" "a D-Bus that hangs"
within hung_bus 4000

# No D-Bus, then no Avahi: said at once, with the daemon to start, the queues offered still.
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" run no_bus 'x1993\r\r' "cups:nosuch"
ended no_bus 68
report_has "$work/no_bus.out" "D-Bus is not running, nor Avahi" "no D-Bus"
report_has "$work/no_bus.out" "(start dbus and avahi-daemon)" "no D-Bus: what to start"
within no_bus 1000
stop "$avahi_pid"
run no_avahi 'x1993\r\r' "cups:nosuch"
ended no_avahi 68
report_has "$work/no_avahi.out" "Avahi is not running, so no printer on the network was looked for (start avahi-daemon)." "no Avahi"
report_has "$work/no_avahi.out" "cups:laser" "no Avahi: the queues offered"
within no_avahi 1000
fi

finish "dnssd ($group)"
