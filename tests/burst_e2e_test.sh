#!/usr/bin/env bash
# Many runs at once on one queue of a private cupsd, as its defaults have it (100 clients at a
# time): a scheduler that is busy is asked again, never taken for one that is absent. Every run
# prints its page, and none that said "Sent to" fails after it. Bound by cupsd's own pace.
# Usage: burst_e2e_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER [RUNS]
zybra=$(realpath "$1")
listener=$(realpath "$2")
runs=${3:-200}
source "$(dirname "$0")/lib.sh"
private_settings
start_cupsd "$work/cups" || finish "burst"
start_on_port /dev/null "$listener" "$work/burst.pcl" -1
lpadmin -p burst -E -v "socket://127.0.0.1:$port" 2>/dev/null || fail "lpadmin burst"
printf 'x\r' | ZYBRA_LPT1="file:$work/reference.pcl" "$zybra" 1993 >/dev/null 2>&1
page_bytes=$(stat -c %s "$work/reference.pcl")

# Each run waits until the gate opens, which it does once all are started: they start together.
pids=()
for n in $(seq "$runs"); do
    (
        until [ -e "$work/gate" ]; do sleep 0.02; done
        printf 'x\r' | ZYBRA_LPT1=cups:burst "$zybra" 1993 >"$work/run-$n.out" 2>&1
        echo $? >"$work/run-$n.status"
    ) &
    pids+=($!)
    cleanups+=("stop $!")
done
: >"$work/gate"
for pid in "${pids[@]}"; do wait "$pid"; done

failed=0 lost=0
for n in $(seq "$runs"); do
    if [ "$(cat "$work/run-$n.status")" != 0 ] || ! grep -qF "All done!" "$work/run-$n.out"; then
        failed=$((failed + 1))
        grep -qF "Sent to burst as job" "$work/run-$n.out" && lost=$((lost + 1))
        [ "$failed" -gt 3 ] || echo "run $n: $(tail -4 "$work/run-$n.out" | tr '\n' '|')"
    fi
done
expect_eq "$failed" 0 "runs that failed"
expect_eq "$lost" 0 "runs that failed after the hand-off"
# The printer got every page whole, one connection for each.
expect_eq "$(grep -c "^$page_bytes bytes" "$work/burst.pcl.log")" "$runs" "pages printed"
expect_eq "$(lpstat -o burst | wc -l)" 0 "jobs left in the queue"

finish "burst"
