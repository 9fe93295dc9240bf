#!/usr/bin/env bash
# The ipp:// and cups: routes against hostile_peer, a printer (or CUPS server) that redirects,
# asks for a password, answers without end or lists absurd resolutions: each run ends with its
# error within the device timeout, in under 64 MB, without "All done!"; SIGTERM in the middle of
# the exchange ends it within a second; and no credentials ever reach the peer.
# Usage: hostile_peers_test.sh PATH_TO_ZYBRA PATH_TO_HOSTILE_PEER
zybra=$(realpath "$1")
peer=$(realpath "$2")
source "$(dirname "$0")/lib.sh"
export HOME="$work/home" CUPS_SERVERROOT="$work/client"  # no client.conf or lpoptions of ours
mkdir -p "$HOME/.cups" "$CUPS_SERVERROOT"
unset LPDEST PRINTER
export ZYBRA_TEST_STALL_MS=2000  # the device timeout, shortened
stall_s=2
most_kb=65536

# start_peer MODE [slow]: a hostile_peer logging to $work/peer.log; sets $port
start_peer() {
    start_on_port "$work/peer.err" "$peer" "$1" "$work/peer.log" ${2:-}
}

# setting ROUTE: the port's setting for ROUTE (ipp, cups, cups-default) at the peer's $port
setting() {
    case $1 in
        ipp) echo "ipp://127.0.0.1:$port/ipp/print" ;;
        cups) echo "cups:office" ;;
        cups-default) echo "cups:" ;;
    esac
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# row ROUTE MODE STATUS TEXT: one run against the peer in MODE, through pipes
row() {
    local route=$1 mode=$2 status=$3 text=$4 name="$1-$2"
    start_peer "$mode"
    local start=$(now_ms)
    printf 'x\r' | CUPS_SERVER="127.0.0.1:$port" ZYBRA_LPT1="$(setting "$route")" \
        timeout 60 /usr/bin/time -f %M -o "$work/$name.kb" "$zybra" 1993 >"$work/$name.out" 2>&1
    local got=$? took=$(($(now_ms) - start))
    expect_eq "$got" "$status" "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    report_has "$work/$name.out" "$text" "$name"
    expect_lacks "$work/$name.out" "All done!" "$name"
    [ "$took" -le $(((stall_s + 2) * 1000)) ] || fail "$name: took $took ms"
    local kb=$(tail -1 "$work/$name.kb")
    [ "$kb" -lt "$most_kb" ] || fail "$name: $kb kB at the peak"
    echo "$name: status $got in $took ms, $kb kB"
    interrupted "$route" "$mode"
}

# interrupted ROUTE MODE [SIGNAL STATUS]: the signal (SIGTERM unless named) while the peer holds
# its answer ends the run within a second, with STATUS: by the signal, or silently for Ctrl+Break
interrupted() {
    local signal=${3:-TERM} status=${4:-143} name="$1-$2-${3:-TERM}"
    start_peer "$2" slow
    # A command started in the background ignores SIGINT and SIGQUIT unless told otherwise.
    CUPS_SERVER="127.0.0.1:$port" ZYBRA_LPT1="$(setting "$1")" env --default-signal=INT,QUIT \
        "$zybra" 1993 < <(printf 'x\r') >"$work/$name.out" 2>&1 &
    local pid=$!
    sleep 0.5
    kill "-$signal" "$pid"
    local start=$(now_ms)
    wait "$pid" 2>/dev/null
    local got=$? took=$(($(now_ms) - start))
    expect_eq "$got" "$status" "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    [ "$took" -le 1000 ] || fail "$name: ended $took ms after SIG$signal"
    echo "$name: status $got, $took ms after the signal"
    expect_lacks "$work/$name.out" "All done!" "$name"
}

# At open, for the ipp: route: the printer's first answer.
for redirect in 300 301 302 303 307; do
    row ipp "status-$redirect" 68 "Set the port to https://127.0.0.1:1/elsewhere if"
done
row ipp status-304 68 "HTTP 304"
row ipp status-204 68 "HTTP 204"
row ipp status-503 71 "HTTP 503"
row ipp ask-password 70 "wants a password: use a CUPS queue"
row ipp status-403 70 "this user is refused (HTTP 403)"
row ipp trickle 71 "no whole answer in 2 s"
row ipp endless 68 "more than 256 KiB"
row ipp flood 68 "header fields of more than 64 KiB"
row ipp dpi-absurd 68 "no resolution listed within 72 to 1200 dpi"
# At the job.
row ipp job-password 70 "a password is asked for (HTTP 401)"
row ipp job-full 27 "the spool is full (HTTP 413)"
row ipp job-trickle 24 "no whole answer in 2 s"
# The same through a CUPS server that is the peer, for a named queue and the default one.
row cups status-301 68 "It points to https://127.0.0.1:1/elsewhere: set CUPS_SERVER"
row cups-default status-302 68 "It points to https://127.0.0.1:1/elsewhere: set CUPS_SERVER"
row cups ask-password 70 "wants a password: use one that needs none"
row cups-default ask-password 70 "wants a password: use one that needs none"
row cups-default trickle 71 "no whole answer in 2 s"
row cups endless 68 "more than 256 KiB"
row cups job-password 70 "a password is asked for (HTTP 401)"
row cups job-full 27 "the spool is full (HTTP 413)"
# The other signals that end a run, at open and at the job.
for mode in trickle job-trickle; do
    interrupted ipp "$mode" HUP 129
    interrupted ipp "$mode" QUIT 131
    interrupted ipp "$mode" INT 0
done

# A resolution in dots per centimetre: the absurd one is left out, 118 is drawn at 300 dpi.
start_peer dpcm
printf 'x\r' | ZYBRA_LPT1="ipp://127.0.0.1:$port/ipp/print" "$zybra" 1993 >"$work/dpcm.out" 2>&1
expect_eq "$?" 0 "dpcm: exit status ($(tail -2 "$work/dpcm.out" | tr '\n' '|'))"
expect_has "$work/peer.log" "raster 300x300" "dpcm: the page drawn at 300 dpi"

# No request of any row carried credentials.
expect_has "$work/peer.log" "operation 11" "the peer was asked"
expect_lacks "$work/peer.log" "authorization:" "credentials sent"

# A local CUPS server that wants an authenticated user for jobs: its own socket tells it who asks
# (PeerCred, which the kernel vouches for), so the job goes through without a password.
start_cupsd "$work/cups"
stop "$cupsd_pid"
for _ in $(seq 100); do [ -S "$work/cups/cups.sock" ] && kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.05; done
sed -i 's|<Policy default>|<Policy default>\n  <Limit Print-Job>\n    AuthType Default\n    Require valid-user\n  </Limit>|' \
    "$work/cups/cupsd.conf"
sed -i 's|DefaultAuthType None|DefaultAuthType Basic|' "$work/cups/cupsd.conf"
/usr/sbin/cupsd -f -c "$work/cups/cupsd.conf" -s "$work/cups/cups-files.conf" </dev/null >/dev/null 2>&1 &
cleanups+=("stop $!")
for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.05; done
lpadmin -p office -E -v "file:$work/office.pcl" 2>/dev/null || fail "lpadmin failed"
printf 'x\r' | ZYBRA_LPT1=cups:office "$zybra" 1993 >"$work/peercred.out" 2>&1
expect_eq "$?" 0 "local authentication: exit status ($(tail -2 "$work/peercred.out" | tr '\n' '|'))"
grep -q "401 .* Print-Job" "$work/cups/log/access_log" && fail "local authentication: a job refused first"
grep -q " $(id -un) .*Print-Job successful-ok" "$work/cups/log/access_log" ||
    fail "local authentication: the job's user: $(tail -3 "$work/cups/log/access_log")"

finish "hostile peers"
