#!/usr/bin/env bash
# The network-printer and print-queue routes end to end, against a TCP listener of our own and a
# private cupsd. Usage: routes_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER
zybra=$(realpath "$1")
listener=$(realpath "$2")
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
    local portfile="$work/port.$RANDOM"
    "$listener" "$@" >"$portfile" 2>/dev/null </dev/null &
    cleanups+=("kill $!")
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
echo "socket: whole run ${elapsed_ms} ms (2 s of it the closing wait); at the listener: $(tr '\n' ';' <"$work/socket.received.log")"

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
mkdir -p "$cups"/{spool,tmp,cache,state,log}
chmod -R 755 "$cups"
cat >"$cups/cupsd.conf" <<CONF
Listen $cups/cups.sock
LogLevel warn
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
RequestRoot $cups/spool
TempDir $cups/tmp
CacheDir $cups/cache
StateDir $cups/state
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
FileDevice Yes
CONF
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
export CUPS_SERVER="$cups/cups.sock"
/usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" </dev/null >/dev/null 2>&1 &
cupsd_pid=$!
cleanups+=("kill $cupsd_pid")
for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q "is running" && break  # lpstat -r exits 0 either way
    sleep 0.05
done
lpstat -r | grep -q "is running" || fail "cupsd did not start: $(cat "$cups/log/error_log" 2>/dev/null)"
touch "$cups/queue.out"
chmod 666 "$cups/queue.out"
lpadmin -p calendar -E -v "file://$cups/queue.out" -P "$cups/passthrough.ppd" 2>/dev/null ||
    fail "lpadmin could not make the queue"

wait_for_queue() {  # until the queue holds no job
    for _ in $(seq 200); do [ -z "$(lpstat -o calendar 2>/dev/null)" ] && return; sleep 0.05; done
    fail "the job never finished"
}

run cups 'x\r' "cups:calendar" 1993
expect_eq "$(cat "$work/cups.status")" 0 "cups: exit status"
expect_has "$work/cups.out" "All done!" "cups"
wait_for_queue
cmp -s "$cups/queue.out" "$work/reference.pcl" || fail "cups: the page arrives byte for byte"
expect_eq "$(lpstat -W completed -o calendar | wc -l)" 1 "cups: one job"
grep -aqF "ZYBRA 1993" "$cups"/spool/c* || fail "cups: job name 'ZYBRA 1993'"

run cups_declined 'xn' "cups:calendar" 1993
expect_eq "$(lpstat -W all -o calendar | wc -l)" 1 "cups: a declined run creates no job"

run cups_missing 'x1993\r\r' "cups:no-such-queue"
expect_has "$work/cups_missing.out" "Error 68" "missing queue"
expect_lacks "$work/cups_missing.out" "Enter year" "missing queue: before the year prompt"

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
