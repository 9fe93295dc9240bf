#!/usr/bin/env bash
# Outside input held to its bounds, end to end: CUPS's settings files (client.conf and lpoptions,
# the system's and the user's) planted as a link to /dev/zero or a FIFO end the run at once by
# name, and so does SIGTERM meanwhile; a user name or password in a printer's address is refused
# before anything connects, and no line of the report holds it; a port out of range in CUPS_SERVER
# is refused, and nothing reaches the port libcups would wrap it to; [::1] in CUPS_SERVER is
# reached; another user's file in a sticky folder is not appended to on a plain path; ZYBRA_PAPER
# is checked on a raw queue and becomes its job's media.
# Usage: outside_input_test.sh PATH_TO_ZYBRA PATH_TO_TCP_LISTENER
zybra=$(realpath "$1")
listener=$(realpath "$2")
source "$(dirname "$0")/lib.sh"
private_settings

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# started NAME [SIGNAL] ENV...: the program through pipes with the settings ENV, in the background;
# SIGNAL, where not "-", is sent to it 100 ms in. Sets $got to its status and $took to the
# milliseconds it ran; one still running after 5 s is a failure, and is killed.
started() {
    local name=$1 signal=$2
    shift 2
    printf 'x1993\r\r' | exec env "$@" "$zybra" >"$work/$name.out" 2>&1 &
    local pid=$! start
    start=$(now_ms)
    if [ "$signal" != - ]; then
        sleep 0.1
        kill "-$signal" "$pid" 2>/dev/null
    fi
    wait_exited "$pid" || { fail "$name: still running after 5 s"; kill -KILL "$pid"; }
    wait "$pid"
    got=$? took=$(($(now_ms) - start))
}

# The routes that read client.conf, and those that read lpoptions too; an unset LPT1 is cups:
# where the machine has no parallel port.
client_routes=("ZYBRA_LPT1=cups:" "ZYBRA_LPT1=ipp://127.0.0.1:9/ipp/print" "ZYBRA_LPT1=ipps://127.0.0.1:9/ipp/print")
[ -e /dev/lp0 ] || client_routes+=("-u ZYBRA_LPT1")
lpoptions_routes=("ZYBRA_LPT1=cups:")
[ -e /dev/lp0 ] || lpoptions_routes+=("-u ZYBRA_LPT1")

# settings_file FILE ROUTES...: FILE as a link to /dev/zero, then as a FIFO, ends each route at
# once with Error 75 naming it, and ends it at once on SIGTERM too
settings_file() {
    local file=$1 kind route
    shift
    for kind in zero fifo; do
        rm -f "$file"
        if [ $kind == zero ]; then ln -s /dev/zero "$file"; else mkfifo "$file"; fi
        for route in "$@"; do
            for signal in - TERM; do
                local name
                name="settings-$(basename "$(dirname "$file")")-$(basename "$file")-$kind-${route//[^a-zA-Z0-9]/}-$signal"
                # shellcheck disable=SC2086 # a route is one or two words for env
                started "$name" "$signal" $route
                [ "$got" == 75 ] || [ "$signal" == TERM -a "$got" == 143 ] ||
                    fail "$name: exit status $got ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
                [ "$got" != 75 ] || report_has "$work/$name.out" "$file" "$name"
                [ "$took" -le 1000 ] || fail "$name: took $took ms"
            done
        done
        echo "$file as $kind: ends at once on ${#@} routes, alone and on SIGTERM"
    done
    rm -f "$file"
}
settings_file "$CUPS_SERVERROOT/client.conf" "${client_routes[@]}"
settings_file "$HOME/.cups/client.conf" "${client_routes[@]}"
settings_file "$CUPS_SERVERROOT/lpoptions" "${lpoptions_routes[@]}"
settings_file "$HOME/.cups/lpoptions" "${lpoptions_routes[@]}"
report_has "$work/settings-client-client.conf-fifo-ZYBRALPT1cups--.out" \
    "a FIFO, not a settings file" "a FIFO's report"
report_has "$work/settings-client-client.conf-zero-ZYBRALPT1cups--.out" \
    "a symbolic link, which is not followed" "a link's report"

# A user name or password in an address, in the three forms that hid it badly: refused before
# any connection, and neither the screen nor standard error holds any part of it.
start_on_port /dev/null "$listener" "$work/password.received"
for setting in "socket://alice:Secret@127.0.0.1:$port" \
    "ipp://alice:Se/cret@127.0.0.1:$port/ipp/print" \
    "ipp://alice:pa@ss@127.0.0.1:$port/ipp/print" \
    "ipps://alice:pa@ss@127.0.0.1:$port/ipp/print"; do
    name="password-${setting%%:*}-$(echo "$setting" | cksum | cut -c1-6)"
    started "$name" - "ZYBRA_LPT1=$setting"
    expect_eq "$got" 68 "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    report_has "$work/$name.out" "(password)@127.0.0.1:$port" "$name"
    for secret in alice Secret Se/cret cret@ pa@ss ss@; do
        expect_lacks "$work/$name.out" "$secret" "$name: part of the password shown"
    done
done
report_has "$work/$name.out" "as %40 or %2F" "an unencoded @: the hint"
[ ! -s "$work/password.received.log" ] || fail "a password route connected: $(cat "$work/password.received.log")"

# Ports out of range in CUPS_SERVER and IPP_PORT: Error 68 naming the setting, and nothing at the
# port libcups would wrap 99999 to, where it is free to listen on.
wrapped=$((99999 % 65536))
TCP_LISTENER_AT="127.0.0.1 $wrapped" start_on_port "$work/wrapped.err" "$listener" "$work/wrapped.received"
[ "$port" == "$wrapped" ] || skip_part "port $wrapped is taken here: no listener on it"
for setting in CUPS_SERVER=127.0.0.1:0 CUPS_SERVER=127.0.0.1:65536 CUPS_SERVER=127.0.0.1:99999 \
    CUPS_SERVER=127.0.0.1:6x31 IPP_PORT=99999; do
    name="port-${setting//[^A-Z0-9]/}"
    started "$name" - ZYBRA_LPT1=cups:office "$setting"
    expect_eq "$got" 68 "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
    report_has "$work/$name.out" "$setting: no such port" "$name"
done
[ ! -s "$work/wrapped.received.log" ] || fail "the wrapped port got: $(cat "$work/wrapped.received.log")"

# [::1] and [::1]:PORT, as libcups takes them, reach a listener on ::1 (which answers nothing).
if TCP_LISTENER_AT="::1 0" start_on_port "$work/ipv6.err" "$listener" "$work/ipv6.received" &&
    [ -n "$port" ]; then
    for setting in "CUPS_SERVER=[::1]:$port" "CUPS_SERVER=[::1] IPP_PORT=$port"; do
        : >"$work/ipv6.received.log"
        name="ipv6-$(echo "$setting" | cksum | cut -c1-6)"
        # shellcheck disable=SC2086 # two settings for env
        started "$name" - ZYBRA_LPT1=cups:office ZYBRA_TEST_STALL_MS=300 $setting
        expect_eq "$got" 71 "$name: exit status ($(tail -2 "$work/$name.out" | tr '\n' '|'))"
        report_has "$work/$name.out" "[::1]:$port: no whole answer" "$name"
        expect_lacks "$work/$name.out" "[[" "$name: the address bracketed twice"
        wait_file "$work/ipv6.received.log" "bytes in"
    done
else
    skip_part "no IPv6 loopback here: [::1] in CUPS_SERVER not tried"
fi

# Another user's file in a sticky folder, planted by nobody, is refused on a plain path as on
# file:, and keeps its contents; the one who prints is a user of no name, neither root nor nobody.
if [ "$(id -u)" == 0 ] && id nobody >/dev/null 2>&1; then
    mkdir -m 1777 "$work/sticky"
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
        sh -c "umask 0; : >'$work/sticky/t300.x'" || fail "nobody could not plant the file"
    started sticky - "ZYBRA_LPT1=$work/sticky/t300.x" HOME=/nonexistent \
        setpriv --reuid=54321 --regid=54321 --clear-groups
    expect_eq "$got" 70 "sticky: exit status ($(tail -2 "$work/sticky.out" | tr '\n' '|'))"
    report_has "$work/sticky.out" "another user's file in a folder others may write" "sticky"
    [ ! -s "$work/sticky/t300.x" ] || fail "sticky: the page was appended to nobody's file"
else
    skip_part "another user's file needs root, to plant it as nobody: not tried"
fi

# ZYBRA_PAPER on a raw queue, which gets the PCL page: an unknown value is refused before any
# job; a known one is the job's media.
start_cupsd "$work/cups" || finish "outside input"
lpadmin -p raw -E -v "file://$work/raw.pcl" 2>/dev/null || fail "lpadmin raw"
started paper-unknown - ZYBRA_LPT1=cups:raw "ZYBRA_PAPER=a4 "
expect_eq "$got" 5 "paper-unknown: exit status ($(tail -2 "$work/paper-unknown.out" | tr '\n' '|'))"
report_has "$work/paper-unknown.out" "ZYBRA_PAPER=a4 : no such paper" "paper-unknown"
expect_eq "$(last_job raw)" "" "paper-unknown: a job made"
started paper-a4 - ZYBRA_LPT1=cups:raw ZYBRA_PAPER=a4
expect_eq "$got" 0 "paper-a4: exit status ($(tail -2 "$work/paper-a4.out" | tr '\n' '|'))"
expect_eq "$(job_attributes raw "$(last_job raw)" media)" "iso_a4_210x297mm" "paper-a4: the job's media"

finish "outside input"
