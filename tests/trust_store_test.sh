#!/usr/bin/env bash
# The trust kept for ipps: printers as a second local user and the file system would undo it: a
# trust folder made and planted by another user, in a shared state folder or in the user's own; a
# trust folder that is a link; a FIFO at the trust file; a printer whose certificate is too large
# to keep. hostile_peer is the printer, through TLS. Root plays the second user (nobody); where the
# tests do not run as root, the cases that need one are not run, and the script says so.
# Usage: trust_store_test.sh PATH_TO_ZYBRA PATH_TO_HOSTILE_PEER
zybra=$(realpath "$1")
peer=$(realpath "$2")
source "$(dirname "$0")/lib.sh"
private_settings
export ZYBRA_TEST_STALL_MS=2000  # the device timeout, shortened
stall_ms=2000

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# certificate NAME [OPENSSL-OPTIONS...]: a self-signed certificate and its key, NAME.pem and
# NAME.key in $work
certificate() {
    local name=$1
    shift
    openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=$name" -days 2 -keyout "$work/$name.key" \
        -out "$work/$name.pem" "$@" 2>/dev/null || skip "openssl could not make a certificate"
}

# start_printer NAME: hostile_peer as a well-behaved printer through TLS with certificate NAME;
# sets $port and $log
start_printer() {
    log="$work/printer-$1-$RANDOM.log"
    : >"$log"
    start_on_port "$work/peer.err" "$peer" print "$log" "tls=$work/$1.pem,$work/$1.key"
}

# run NAME STATE: the program prints 1993 to the printer with XDG_STATE_HOME=STATE, through pipes
run() {
    local start
    start=$(now_ms)
    printf 'x\r' | XDG_STATE_HOME="$2" ZYBRA_LPT1="ipps://127.0.0.1:$port/ipp/print" "$zybra" 1993 \
        >"$work/$1.out" 2>&1
    echo $? >"$work/$1.status"
    echo $(($(now_ms) - start)) >"$work/$1.ms"
}

# refused NAME TEXT: the run ended with Error 70, its report holding TEXT, within the bound,
# before the printer was asked anything
refused() {
    expect_eq "$(cat "$work/$1.status")" 70 "$1: exit status ($(tail -2 "$work/$1.out" | tr '\n' '|'))"
    report_has "$work/$1.out" "$2" "$1"
    expect_lacks "$work/$1.out" "All done!" "$1"
    expect_lacks "$log" "Print-Job" "$1: a job sent"
    [ "$(cat "$work/$1.ms")" -le "$stall_ms" ] || fail "$1: took $(cat "$work/$1.ms") ms"
}

mode_of() { stat -c %a "$1"; }

certificate genuine
certificate planted
start_printer genuine
genuine_port=$port
genuine_log=$log
trust_name="127.0.0.1:$port.pem"

# The state folder's folders are made for the user alone, and the certificate kept as the user's.
run first "$work/state"
expect_eq "$(cat "$work/first.status")" 0 "first use: exit status ($(tail -2 "$work/first.out" | tr '\n' '|'))"
for folder in "$work/state" "$work/state/zybra" "$work/state/zybra/trust"; do
    expect_eq "$(mode_of "$folder")" 700 "first use: the mode of $folder"
done
expect_eq "$(mode_of "$work/state/zybra/trust/$trust_name")" 600 "first use: the file's mode"

# A trust folder that is a link, here to a folder that everyone may write: refused, naming it, and
# nothing is kept through it.
mkdir -p "$work/linked/zybra" "$work/anyones"
chmod 777 "$work/anyones"
ln -s "$work/anyones" "$work/linked/zybra/trust"
run linked "$work/linked"
refused linked "$work/linked/zybra/trust: a link"
expect_eq "$(ls -A "$work/anyones")" "" "linked: nothing kept through the link"

# A FIFO at the trust file: refused at once, where an open that waits for a writer would hold the
# run past every bound (then SIGTERM must end it at once).
mkdir -p -m 700 "$work/fifo/zybra/trust"
chmod 700 "$work/fifo"
mkfifo "$work/fifo/zybra/trust/$trust_name"
start=$(now_ms)
printf 'x\r' | XDG_STATE_HOME="$work/fifo" ZYBRA_LPT1="ipps://127.0.0.1:$port/ipp/print" \
    "$zybra" 1993 >"$work/fifo.out" 2>&1 &
pid=$!
for _ in $(seq $((stall_ms / 50))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
    fail "fifo: still running after $stall_ms ms"
    kill -TERM "$pid"
    wait_exited "$pid" || { fail "fifo: SIGTERM did not end it"; kill -KILL "$pid"; }
fi
wait "$pid"
echo $? >"$work/fifo.status"
echo $(($(now_ms) - start)) >"$work/fifo.ms"
refused fifo "$work/fifo/zybra/trust/$trust_name: it is a FIFO, not a file"

# A certificate of 4,500 names, more than the 64 KiB of PEM a kept one may take: refused at first
# use, naming its size, and again on the next run, never kept.
for i in $(seq -w 4500); do echo "DNS.$i = h$i.prn.home"; done >"$work/names.cnf"
printf '[req]\ndistinguished_name=dn\n[dn]\n[many]\nsubjectAltName=@names\n[names]\n' |
    cat - "$work/names.cnf" >"$work/many.cnf"
certificate large -config "$work/many.cnf" -extensions many
large_bytes=$(wc -c <"$work/large.pem")
[ "$large_bytes" -gt 65536 ] || fail "the large certificate takes $large_bytes bytes"
start_printer large
for attempt in large large_again; do
    run "$attempt" "$work/large-state"
    refused "$attempt" "the printer's certificate takes $large_bytes bytes in PEM, more than the 64 KiB"
done
[ -e "$work/large-state/zybra/trust/127.0.0.1:$port.pem" ] && fail "large: the certificate kept"

# Another user (nobody) makes the trust folder and plants the certificate of a printer of theirs:
# in a shared state folder, and as the owner of zybra/ in the user's own.
if [ "$(id -u)" -ne 0 ]; then
    skip_part "another user's trust folder needs root, to act as nobody"
elif ! id nobody >/dev/null 2>&1; then
    skip_part "another user's trust folder needs a user nobody, which this system lacks"
else
    as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
    start_printer planted
    planted_name="127.0.0.1:$port.pem"
    plant() {  # FOLDER: nobody makes FOLDER/zybra/trust, open to all, and plants the certificate
        as_nobody mkdir -p -m 777 "$1/zybra/trust" &&
            as_nobody cp "$work/planted.pem" "$1/zybra/trust/$planted_name" ||
            fail "nobody could not plant a certificate in $1"
    }
    mkdir -m 1777 "$work/shared"
    plant "$work/shared"
    run shared "$work/shared"
    refused shared "$work/shared: a folder that others may write"
    mkdir -m 755 "$work/own"
    mkdir -m 777 "$work/own/zybra"
    chown nobody "$work/own/zybra"
    plant "$work/own"
    run own "$work/own"
    refused own "$work/own/zybra: another user's folder"
    # The genuine printer on its port fares no better there: nothing kept in nobody's folder.
    port=$genuine_port
    log=$genuine_log
    run own_genuine "$work/own"
    refused own_genuine "$work/own/zybra: another user's folder"
    expect_eq "$(ls -A "$work/own/zybra/trust")" "$planted_name" "own: nothing added by the user"
fi

finish "trust store"
