#!/usr/bin/env bash
# The ipp://, ipps:// and cups: routes against hostile_peer, a printer (or CUPS server) that
# redirects, asks for a password or CUPS's local certificate, stalls, answers without end, floods
# its header fields (after a 100 Continue too, and through TLS), trickles a TLS handshake or lists
# absurd resolutions, at every request the program makes. Each run ends with its error within the
# device timeout, in under 64 MB, without "All done!" and without credentials sent; SIGTERM,
# SIGHUP, SIGQUIT and Ctrl+Break in the middle of the exchange end it within a second.
# Usage: hostile_peers_test.sh PATH_TO_ZYBRA PATH_TO_HOSTILE_PEER open|job|cups_auth|cups|tls
zybra=$(realpath "$1")
peer=$(realpath "$2")
group=$3
source "$(dirname "$0")/lib.sh"
private_settings
export ZYBRA_TEST_STALL_MS=2000  # the device timeout, shortened
stall_s=2
quick_ms=500  # shorter still, for a peer that stalls: "no whole answer in 500 ms"
most_kb=65536
peer_options=()  # more arguments for every peer: the TLS certificate for the tls group

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# start_peer NAME MODE [slow]: a hostile_peer logging to $work/NAME.log; sets $port
start_peer() {
    : >"$work/$1.log"
    start_on_port "$work/peer.err" "$peer" "$2" "$work/$1.log" ${3:-} "${peer_options[@]}"
}

# setting ROUTE: the port's setting for ROUTE at the peer's $port; "unset" for none
setting() {
    case $1 in
        ipp) echo "ipp://127.0.0.1:$port/ipp/print" ;;
        ipps) echo "ipps://127.0.0.1:$port/ipp/print" ;;
        cups) echo "cups:office" ;;
        cups-default) echo "cups:" ;;
        lpt1-unset) echo "unset" ;;
    esac
}

# launch ROUTE NAME [COMMAND...]: the program on ROUTE at the peer, run by COMMAND (timeout, env),
# ZYBRA_LPT1 set as ROUTE has it; only in a subshell (a pipeline's or the background's)
launch() {
    local value
    value=$(setting "$1")
    # exec: the caller's PID is the program's, for the signals (launch runs in a subshell).
    if [ "$value" == unset ]; then
        CUPS_SERVER="127.0.0.1:$port" exec env -u ZYBRA_LPT1 "${@:3}" "$zybra" 1993
    else
        CUPS_SERVER="127.0.0.1:$port" ZYBRA_LPT1="$value" exec "${@:3}" "$zybra" 1993
    fi
}

# no_credentials NAME: no request to the peer carried credentials of any kind
no_credentials() {
    expect_lacks "$work/$1.log" "authorization:" "$1: credentials sent"
}

# row ROUTE MODE STATUS TEXT [STALL_MS]: one run against the peer in MODE, through pipes, with the
# device timeout STALL_MS where given (for a peer that stalls, so that the run does not wait out
# the longer one), then the same interrupted by SIGTERM
row() {
    local route=$1 mode=$2 status=$3 text=$4 stall_ms=${5:-$ZYBRA_TEST_STALL_MS} name="$1-$2"
    if [ "$route" == lpt1-unset ] && [ -e /dev/lp0 ]; then
        skip_part "$name: this machine has /dev/lp0, which the unset LPT1 prints on"
        return
    fi
    start_peer "$name" "$mode"
    local start
    start=$(now_ms)
    printf 'x\r' | ZYBRA_TEST_STALL_MS=$stall_ms launch "$route" "$name" timeout 60 \
        /usr/bin/time -f %M -o "$work/$name.kb" >"$work/$name.out" 2>&1
    local got=$? took=$(($(now_ms) - start))
    expect_eq "$got" "$status" "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    report_has "$work/$name.out" "$text" "$name"
    expect_lacks "$work/$name.out" "All done!" "$name"
    [ "$took" -le $(((stall_s + 2) * 1000)) ] || fail "$name: took $took ms"
    local kb
    kb=$(tail -1 "$work/$name.kb")
    [ "$kb" -lt "$most_kb" ] || fail "$name: $kb kB at the peak"
    no_credentials "$name"
    echo "$name: status $got in $took ms, $kb kB"
    interrupted "$route" "$mode"
}

# interrupted ROUTE MODE [SIGNAL STATUS]: the signal (SIGTERM unless named) while the peer holds
# its answer ends the run within a second, with STATUS: by the signal, or silently for Ctrl+Break
interrupted() {
    local signal=${3:-TERM} status=${4:-143} name="$1-$2-${3:-TERM}"
    start_peer "$name" "$2" slow
    # A command started in the background ignores SIGINT and SIGQUIT unless told otherwise.
    launch "$1" "$name" env --default-signal=INT,QUIT <<<"x" >"$work/$name.out" 2>&1 &
    local pid=$!
    wait_file "$work/$name.log" "hostile"  # the peer holds the answer now
    kill "-$signal" "$pid"
    local start
    start=$(now_ms)
    wait "$pid" 2>/dev/null
    local got=$? took=$(($(now_ms) - start))
    expect_eq "$got" "$status" "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    [ "$took" -le 1000 ] || fail "$name: ended $took ms after SIG$signal"
    echo "$name: status $got, $took ms after the signal"
    expect_lacks "$work/$name.out" "All done!" "$name"
}

# escapes ROUTE MODE STATUS TEXT: a run whose report quotes a text full of terminal controls;
# neither the screen's transcript nor the copy on standard error holds a control but line ends
escapes() {
    local name="$1-$2-escapes"
    start_peer "$name" "$2"
    printf 'x\r' | launch "$1" "$name" >"$work/$name.out" 2>"$work/$name.err"
    expect_eq "$?" "$3" "$name: exit status ($(tail -2 "$work/$name.err" | tr '\n' '|'))"
    report_has "$work/$name.err" "$4" "$name: the copy on standard error"
    for stream in out err; do
        if LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$work/$name.$stream"; then
            fail "$name: a control in standard $stream: $(LC_ALL=C grep -aoP '.{0,20}[\x00-\x09\x0b-\x1f\x7f].{0,20}' "$work/$name.$stream" | head -3 | od -c | head -5)"
        fi
    done
}

# printed ROUTE MODE LOGGED: a run that prints, the peer's log then holding LOGGED
printed() {
    local name="$1-$2"
    start_peer "$name" "$2"
    printf 'x\r' | launch "$1" "$name" >"$work/$name.out" 2>&1
    expect_eq "$?" 0 "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    expect_has "$work/$name.log" "$3" "$name"
    no_credentials "$name"
}

case $group in
open)  # an ipp: printer at the check of the port, before the year is asked
    for redirect in 300 301 302 303 307; do
        row ipp "status-$redirect" 68 "Set the port to https://127.0.0.1:1/elsewhere if"
    done
    row ipp status-304 68 "HTTP 304"
    row ipp status-204 68 "HTTP 204"
    row ipp status-503 71 "HTTP 503"
    row ipp ask-password 70 "wants a password: use a CUPS queue"
    row ipp ask-local 70 "wants a password: use a CUPS queue"
    row ipp status-403 70 "this user is refused (HTTP 403)"
    row ipp trickle 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipp stall 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipp endless 68 "an answer of more than 256 KiB"
    row ipp flood 68 "header fields of more than 64 KiB"
    row ipp continue-flood 68 "header fields of more than 64 KiB"
    row ipp dpi-absurd 68 "no resolution listed within 72 to 1200 dpi"
    # Framing no client may take is a broken answer at once, not a body read to the end.
    row ipp bad-length 68 "an answer whose Content-Length is not a number"
    row ipp gzip-length 68 "an answer with both a Content-Length and a Transfer-Encoding"
    for signal in HUP:129 QUIT:131 INT:0; do
        interrupted ipp trickle "${signal%:*}" "${signal#*:}"
    done
    # A resolution in dots per centimetre is drawn at its dots per inch, the absurd one left
    # out; one in units IPP does not have is left out too.
    expect_has "$work/ipp-ask-local.log" "operation 11" "ask-local: the printer was asked"
    printed ipp dpcm "raster 300x300"
    printed ipp dpi-units "raster 300x300"
    # A user name and password in the address are refused, never sent nor echoed.
    start_peer password endless
    printf 'x1993\r\r' | ZYBRA_LPT1="ipp://alice:S3cret@127.0.0.1:$port/ipp/print" "$zybra" \
        >"$work/password.out" 2>&1
    expect_eq "$?" 68 "password in the address: exit status"
    report_has "$work/password.out" "a user name or password in the address" "password in the address"
    expect_lacks "$work/password.out" "S3cret" "password in the address: the password echoed"
    expect_lacks "$work/password.log" "operation" "password in the address: a request sent"
    ;;
job)  # an ipp: printer at the job and as the job is followed
    row ipp job-password 70 "a password is asked for (HTTP 401)"
    row ipp job-full 27 "the spool is full (HTTP 413)"
    row ipp job-trickle 24 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipp stall@job 24 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipp endless@job 72 "an answer of more than 256 KiB"
    row ipp continue-flood@job 72 "header fields of more than 64 KiB"
    row ipp endless@job-attributes 68 "an answer of more than 256 KiB"
    row ipp stall@job-attributes 24 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipp ask-local@job-attributes 70 "wants a password"
    for signal in HUP:129 QUIT:131 INT:0; do
        interrupted ipp job-trickle "${signal%:*}" "${signal#*:}"
    done
    ;;
cups_auth)  # a CUPS server that asks for a password or CUPS's local certificate, for a named
    # queue, the default destination and an unset LPT1; a local one that wants a known user
    for route in cups cups-default lpt1-unset; do
        for at in "" @attributes @job @job-attributes; do
            row "$route" "ask-local$at" 70 "wants a password: use one that needs none"
        done
    done
    row cups-default ask-local@default 70 "wants a password: use one that needs none"
    row cups job-password 70 "a password is asked for (HTTP 401)"

    # A local CUPS server that wants an authenticated user for jobs: its own socket tells it who
    # asks (PeerCred, which the kernel vouches for), so the job goes through without a password;
    # a CUPS_USER with a line break in it is not taken (it would be a header field of its own).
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
    printf 'x\r' | CUPS_USER=$'nobody\r\nX-Injected: yes' ZYBRA_LPT1=cups:office "$zybra" 1993 \
        >"$work/injected.out" 2>&1
    expect_eq "$?" 0 "CUPS_USER with a line break: exit status ($(tail -2 "$work/injected.out" | tr '\n' '|'))"
    grep -q "401 .* Print-Job" "$work/cups/log/access_log" && fail "local authentication: a job refused first"
    expect_eq "$(grep -c " $(id -un) .*Print-Job successful-ok" "$work/cups/log/access_log")" 2 \
        "local authentication: the jobs' user: $(tail -3 "$work/cups/log/access_log")"
    ;;
cups)  # a CUPS server that redirects, stalls or answers without end, for a named queue and the
    # default destination
    row cups status-301 68 "It points to https://127.0.0.1:1/elsewhere: set CUPS_SERVER"
    row cups-default status-302 68 "It points to https://127.0.0.1:1/elsewhere: set CUPS_SERVER"
    row cups-default trickle@default 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row cups-default stall@default 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row cups-default endless@default 68 "an answer of more than 256 KiB"
    row cups stall@attributes 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row cups endless@attributes 68 "an answer of more than 256 KiB"
    row cups-default endless@printers+no-default 68 "an answer of more than 256 KiB"
    row cups-default stall@printers+no-default 71 "no whole answer in $quick_ms ms" "$quick_ms"
    # A server's and a printer's texts reach the report, on the screen and on standard error,
    # as text: no terminal control in them acts.
    escapes cups-default "no-default@default+escapes" 68 "Try ZYBRA_LPT1='cups:office←]0;owned•"
    escapes cups escapes 71 "the queue is stopped: jammed"
    escapes ipp escapes@job 72 "refused"
    # An HTTP reason phrase and a Location too, shown with the same stand-ins.
    escapes ipp status-301-escapes 68 "Set the port to https://127.0.0.1:1/elsewhere←]0;owned•←[2J�32mAll done!←[0m⌂ if"
    escapes ipp status-503-escapes 71 "HTTP 503 Elsewhere←]0;owned•"
    row cups job-full 27 "the spool is full (HTTP 413)"
    row cups stall@job-attributes 24 "no whole answer in $quick_ms ms" "$quick_ms"
    ;;
tls)  # an ipps: printer: the handshake and what comes through TLS are bounded alike
    openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=hostile -days 2 -keyout "$work/key.pem" \
        -out "$work/cert.pem" 2>/dev/null || skip "openssl could not make a certificate"
    peer_options=("tls=$work/cert.pem,$work/key.pem")
    row ipps tls-trickle 71 "no whole answer in $quick_ms ms" "$quick_ms"
    for signal in HUP:129 QUIT:131 INT:0; do
        interrupted ipps tls-trickle "${signal%:*}" "${signal#*:}"
    done
    row ipps tls-garbage 68 "no TLS"
    row ipps stall 71 "no whole answer in $quick_ms ms" "$quick_ms"
    row ipps flood 68 "header fields of more than 64 KiB"
    row ipps continue-flood 68 "header fields of more than 64 KiB"
    row ipps endless 68 "an answer of more than 256 KiB"
    row ipps job-trickle 24 "no whole answer in $quick_ms ms" "$quick_ms"
    printed ipps print "job of"
    ;;
*) fail "no such group: $group" ;;
esac

finish "hostile peers ($group)"
