#!/usr/bin/env bash
# A job followed to paper on a private cupsd, where the queue is shared and the server goes away:
# jobs sent after ours neither count nor keep the run waiting, and a cupsd restarted while the job
# waits is asked again until the job prints.
# Usage: follow_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER
zybra=$(realpath "$1")
listener=$(realpath "$2")
source "$(dirname "$0")/lib.sh"
private_settings
start_cupsd "$work/cups" || finish "follow"
printf 'x\r' >"$work/keys"
printf 'a page\f' >"$work/other.txt"
# elapsed_ms SINCE: milliseconds from SINCE (a value of now_ms) to now
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# follow NAME SETTING ENV...: the program in the background with piped keys, its output in
# NAME.out; sets $following to its PID
follow() {
    local name=$1 setting=$2
    shift 2
    env "$@" ZYBRA_LPT1="$setting" "$zybra" 1993 <"$work/keys" >"$work/$name.out" 2>&1 &
    following=$!
}

# --- Jobs sent after ours --------------------------------------------------------------------
# One job ahead, on a printer that is not there: CUPS retries it with the same words. Two jobs
# sent after ours are no progress: the row counts the one ahead, gives the printer's own words,
# and the run ends one device timeout after the last change, whatever comes after it.
lpadmin -p shared -E -v "socket://127.0.0.1:1" 2>/dev/null || fail "lpadmin shared"
lp -d shared "$work/other.txt" >/dev/null || fail "lp: the job ahead"
follow behind cups:shared ZYBRA_TEST_STALL_MS=4000
wait_file "$work/behind.out" "Sent to shared as job shared-"
sent=$(now_ms)
sleep 1
lp -d shared "$work/other.txt" >/dev/null || fail "lp: a job after ours"
sleep 1.5
lp -d shared "$work/other.txt" >/dev/null || fail "lp: a second job after ours"
wait "$following"
expect_eq "$?" 24 "behind: exit status ($(tail -3 "$work/behind.out" | tr '\n' '|'))"
took=$(($(now_ms) - sent))
[ "$took" -lt 6000 ] || fail "behind: the jobs after ours kept the run waiting ($took ms)"
expect_has "$work/behind.out" "Waiting behind 1 job: The printer may not exist" "behind: the row"
expect_lacks "$work/behind.out" "Waiting behind 2 jobs" "behind: a job after ours counted"
expect_lacks "$work/behind.out" "Waiting behind 3 jobs" "behind: the jobs after ours counted"
report_has "$work/behind.out" "nothing has moved for 4 s: Waiting behind 1 job: The printer may not exist or is unavailable at this time." "behind: the report"
expect_eq "$(lpstat -o shared | wc -l)" 4 "behind: the jobs are left in the queue"
cancel -a shared

# --- cupsd restarted while the job waits ---------------------------------------------------------
# The job waits on a printer that is not there; cupsd is stopped, the printer set up meanwhile,
# and cupsd started again: the run asks again while the server is away, and ends "All done!"
# once the job, which cupsd kept, has printed.
lpadmin -p restarted -E -v "socket://127.0.0.1:1" 2>/dev/null || fail "lpadmin restarted"
follow restart cups:restarted ZYBRA_TEST_STALL_MS=15000
wait_file "$work/restart.out" "Sent to restarted as job restarted-"
stop "$cupsd_pid"
start_on_port /dev/null "$listener" "$work/restarted.pcl" -1
sed -i "s|socket://127.0.0.1:1\$|socket://127.0.0.1:$port|" "$work/cups/printers.conf"
grep -q "127.0.0.1:$port" "$work/cups/printers.conf" || fail "restart: the printer's address"
sleep 1  # the server away for a while
/usr/sbin/cupsd -f -c "$work/cups/cupsd.conf" -s "$work/cups/cups-files.conf" \
    </dev/null >/dev/null 2>&1 &
cupsd_pid=$!
cleanups+=("stop $cupsd_pid")
wait "$following"
expect_eq "$?" 0 "restart: exit status ($(tail -3 "$work/restart.out" | tr '\n' '|'))"
expect_has "$work/restart.out" "All done!" "restart"
run_reference() { printf 'x\r' | ZYBRA_LPT1="file:$work/reference.pcl" "$zybra" 1993 >/dev/null 2>&1; }
run_reference
cmp -s "$work/restarted.pcl" "$work/reference.pcl" || fail "restart: the printer has the page"

finish "follow"
