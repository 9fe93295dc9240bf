# Shared by the end-to-end scripts: checks, and the program in a real 80x25 terminal (tmux).
# The sourcing script sets $zybra; this sets $work, a scratch folder removed at exit, which holds
# everything the scripts and their servers make, tmux's sockets among it.
set -uo pipefail
# The servers and their tools (cupsd, lpadmin, cupsaccept, avahi-daemon, ippeveprinter) live in
# /usr/sbin, which a normal user's PATH lacks.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/sbin" ;; esac
work=$(mktemp -d)
chmod 755 "$work"
current=""      # the scenario tmux_run started last
socket=""       # its tmux server's socket: one server a scenario, so that none meets the last one's
server_pid=""   # that server's PID, as tmux gives it
pane_pid=""     # the PID of its terminal's first process, which leads the terminal's session
cleanups=()     # commands run at exit
at_exit() {
    stop_terminal
    for command in "${cleanups[@]}"; do eval "$command" 2>/dev/null; done
    rm -rf "$work"
}
trap at_exit EXIT
failures=0

# stop PID: ends PID while it is still a child of this script (SIGTERM, SIGKILL 5 s later) and
# waits for it, so that it writes nothing into the scratch folder once that is removed; one that
# ended earlier may have left its PID to another process by now, another test's perhaps. Cleanups
# use it.
stop() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }  # past the command name, which may hold blanks and parentheses
    set -- "$1" $stat
    if [ "$3" == "$$" ]; then  # $2 is the state, $3 the parent
        kill "$1" 2>/dev/null
        wait_exited "$1" || kill -KILL "$1" 2>/dev/null
        wait "$1" 2>/dev/null
    fi
    return 0
}

# wait_exited PID: until PID has ended (a zombie has), for at most 5 s; false when it has not.
wait_exited() {
    local stat
    for _ in $(seq 100); do
        stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
        stat=${stat##*) }
        [ "${stat%% *}" != Z ] || return 0
        sleep 0.05
    done
    return 1
}

# skip WHY...: ends the script as skipped (status 77, SKIP_RETURN_CODE in CTest), unless a check
# run so far failed; WHY goes to the script's output and, through the folder $ZYBRA_SKIP_NOTES, to
# the suite's summary, since CTest shows no output of a skipped test.
# A script run in groups (its $group) names the group, and each run leaves a note of its own.
skip() {
    echo "SKIP: $*"
    [ "$failures" -eq 0 ] || finish "$(basename "$0")"
    if [ -n "${ZYBRA_SKIP_NOTES:-}" ]; then
        mkdir -p "$ZYBRA_SKIP_NOTES"
        echo "$(basename "$0")${group:+ $group}: $*" \
            >"$ZYBRA_SKIP_NOTES/$(basename "$0" .sh)${group:+-$group}"
    fi
    exit 77
}

# skip_part WHY...: a part of the script that cannot run here, while the rest goes on; WHY goes
# to the output and, as a skip's reason does, to the suite's summary, one line for each part.
skip_part() {
    echo "not run: $*"
    if [ -n "${ZYBRA_SKIP_NOTES:-}" ]; then
        mkdir -p "$ZYBRA_SKIP_NOTES"
        echo "$(basename "$0")${group:+ $group} (in part): $*" \
            >>"$ZYBRA_SKIP_NOTES/$(basename "$0" .sh)${group:+-$group}-part"
    fi
}

# namespace_refusal TEXT: unshare's refusal TEXT, with the mount that mends it where the root is
# no mount point, as a chroot's is (the kernel then refuses a mount namespace its propagation)
namespace_refusal() {
    case $1 in
        *"cannot change root filesystem propagation"*)
            echo "$1 (the root is no mount point, as in a chroot; bind-mount the chroot's folder" \
                "onto itself, mount --bind DIR DIR, before chroot DIR, and it is one)" ;;
        *) echo "$1" ;;
    esac
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected '$2', got '$1'"; }
expect_has() { grep -qF -- "$2" "$1" || fail "$3: '$2' missing from: $(tr '\n' '|' <"$1")"; }
# report_has FILE TEXT WHAT: the screen holds TEXT, read across the rows an error report wraps
# over (it wraps at blanks).
report_has() {
    tr '\n' ' ' <"$1" | grep -qF -- "$2" || fail "$3: '$2' missing from: $(tr '\n' '|' <"$1")"
}
expect_lacks() { ! grep -qF -- "$2" "$1" || fail "$3: '$2' should not appear"; }

# stop_terminal: ends the last scenario: its stalled reader is released, its tmux server ended,
# and the program and the scenario's script, where still running, get SIGHUP by their PIDs, as the
# terminal's hang-up gives them where the script leads the terminal's session (where another
# process leads it, the hang-up reaches only that one and the foreground). Then nothing of the
# terminal's session may be left: what is, is a failure, and is killed.
stop_terminal() {
    [ -n "$socket" ] || return 0
    release_reader "$current"
    tmux -S "$socket" kill-server 2>/dev/null
    [ -z "$server_pid" ] || wait_exited "$server_pid"
    local pid
    for pid in "$work/$current.pid" "$work/$current.shell"; do
        [ -s "$pid" ] && pid=$(<"$pid") && in_session "$pid" "$pane_pid" || continue
        kill -HUP "$pid" 2>/dev/null
        wait_exited "$pid"
    done
    for pid in $(session_processes "$pane_pid"); do
        wait_exited "$pid" && continue
        fail "$current: left behind: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        kill -KILL "$pid" 2>/dev/null
    done
    rm -f "$socket"  # the server leaves it
    socket="" server_pid="" pane_pid=""
}

# in_session PID SESSION: PID is a live process (not a zombie) of SESSION, the terminal's session,
# which the pane's first process leads; an ended PID that another process has taken since is not.
in_session() {
    local stat
    [ -n "$2" ] && { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    stat=${stat##*) }  # past the command name, which may hold blanks and parentheses
    set -- "$1" "$2" $stat
    [ "$3" != Z ] && [ "$6" == "$2" ]  # $3 the state, $6 the session
}
# session_processes SESSION: the PIDs of SESSION's live processes.
session_processes() {
    local stat pid
    for stat in /proc/[0-9]*/stat; do
        pid=${stat#/proc/}
        pid=${pid%/stat}
        ! in_session "$pid" "$1" || echo "$pid"
    done
}

# release_reader NAME: a stalled reader of the scenario (see tmux_shell) reads the end of its FIFO
# and ends; opening the FIFO for reading and writing never blocks, and wakes a reader that waits
# in its open.
release_reader() {
    local release
    [ -p "$work/$1.release" ] || return 0
    exec {release}<>"$work/$1.release"
    exec {release}>&-
}

# start_terminal NAME COLUMNSxROWS: a fresh tmux server (one a scenario, so that no scenario meets
# the last one's) whose terminal runs $work/NAME.sh; its socket lies in $work. The terminal stays,
# showing what it showed, once the script has ended (remain-on-exit, with no message of its own),
# so that the script need not wait for the test to read the screen.
start_terminal() {
    local name=$1 size=$2
    stop_terminal
    socket="$work/$name.tmux"
    current=$name
    printf 'set -g remain-on-exit on\nset -g remain-on-exit-format ""\n' >"$work/tmux.conf"
    # The server must not inherit the test's own descriptors (FIFO ends it holds and closes).
    (
        for fd in $(ls /proc/$BASHPID/fd); do
            [ "$fd" -gt 2 ] && eval "exec $fd>&-"
        done
        exec tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x "${size%x*}" \
            -y "${size#*x}" "bash $work/$name.sh"
    )
    server_pid=$(tmux -S "$socket" display -p '#{pid}' 2>/dev/null)
    pane_pid=$(tmux -S "$socket" display -p '#{pane_pid}' 2>/dev/null)
}

# tmux_run NAME ENV...: the program in a fresh terminal, with the arguments in $ARGS; the
# terminal's modes before and after go to NAME.before and NAME.after, the exit status to
# NAME.status, the script's PID to NAME.shell. Returns once the help screen shows.
tmux_run() {
    local name=$1; shift
    cat >"$work/$name.sh" <<SCRIPT
echo \$\$ >"$work/$name.shell"
stty -g >"$work/$name.before"
# The program keeps this shell's PID (exec), which the test signals: never a search by name.
bash -c 'echo \$\$ >"$work/$name.pid"; exec "\$@"' run env $* "$zybra" ${ARGS:-}
echo \$? >"$work/$name.status"
stty -g >"$work/$name.after"
SCRIPT
    start_terminal "$name" 80x25
    wait_for "Press a key" "$name: help screen"
}
# start_on_port ERRORS COMMAND...: COMMAND in the background, a server on loopback that prints
# its port first, its standard error appended to ERRORS; sets $port once the port is printed.
start_on_port() {
    local errors=$1 portfile="$work/port.$RANDOM"
    shift
    "$@" >"$portfile" 2>>"$errors" </dev/null &
    cleanups+=("stop $!")
    for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.02; done
    port=$(head -1 "$portfile")
}

wait_file() {  # FILE TEXT: until FILE holds TEXT
    for _ in $(seq 100); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    fail "$1 never said '$2'"
}

screen() { tmux -S "$socket" capture-pane -p "$@" 2>/dev/null; }
keys() { tmux -S "$socket" send-keys "$@"; }
wait_for() {  # TEXT WHAT: waits until the screen shows TEXT
    for _ in $(seq 100); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    fail "$2: '$1' never appeared"
    screen
}
wait_done() {  # NAME
    for _ in $(seq 200); do [ -s "$work/$1.after" ] && return 0; sleep 0.05; done
    fail "$1: the program did not end"
}
program_pid() {  # of the program the last tmux_run started
    for _ in $(seq 100); do [ -s "$work/$current.pid" ] && break; sleep 0.05; done
    cat "$work/$current.pid"
}
terminal_restored() {  # NAME
    wait_done "$1"
    expect_eq "$(cat "$work/$1.after")" "$(cat "$work/$1.before")" "$1: terminal modes restored"
}

finish() {  # the script's verdict
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all checks passed: $1"
    exit 0
}

# A home and CUPS settings folder of the script's own, and none of the caller's print settings:
# no client.conf, lpoptions file or kept certificate of the user's reaches the program.
private_settings() {
    export HOME="$work/home" CUPS_SERVERROOT="$work/client"
    mkdir -p "$HOME/.cups" "$CUPS_SERVERROOT"
    unset LPDEST PRINTER CUPS_USER CUPS_SERVER IPP_PORT ZYBRA_PAPER XDG_STATE_HOME
}

# start_cupsd DIR: a private cupsd listening on DIR/cups.sock only, with file: devices allowed and a
# temporary folder that CUPS's filters (run as lp) may write; exports CUPS_SERVER, sets $cupsd_pid.
start_cupsd() {
    local dir=$1
    mkdir -p "$dir"/{spool,tmp,cache,state,log}
    chmod -R 755 "$dir"
    chmod 1777 "$dir/tmp"
    cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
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
    cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
CONF
    export CUPS_SERVER="$dir/cups.sock"
    /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" </dev/null >/dev/null 2>&1 &
    cupsd_pid=$!
    cleanups+=("stop $cupsd_pid")
    for _ in $(seq 100); do
        lpstat -r 2>/dev/null | grep -q "is running" && return 0  # lpstat -r exits 0 either way
        sleep 0.05
    done
    fail "cupsd did not start: $(cat "$dir/log/error_log" 2>/dev/null)"
    return 1
}

# job_attributes QUEUE JOB ATTRIBUTE...: the job's attributes as the private cupsd has them, one
# line of comma-separated values (ipptool's), asked over its socket; cupsd writes a job's control
# file only a while later.
job_attributes() {
    local queue=$1 job=$2 socket_uri
    shift 2
    # The socket's path as a URI's host: its slashes percent-encoded (mktemp's names need no more).
    socket_uri=${CUPS_SERVER//\//%2F}
    {
        printf '{\nOPERATION Get-Job-Attributes\nGROUP operation-attributes-tag\n'
        printf 'ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n'
        printf 'ATTR uri printer-uri $uri\nATTR integer job-id %s\n' "$job"
        # The job's name and the like are shown to its owner only.
        printf 'ATTR name requesting-user-name %s\nSTATUS successful-ok\n' "$(id -un)"
        for attribute in "$@"; do printf 'DISPLAY %s\n' "$attribute"; done
        printf '}\n'
    } >"$work/job-attributes.test"
    ipptool -c "ipp://$socket_uri/printers/$queue" "$work/job-attributes.test" 2>/dev/null | tail -1
}
# last_job QUEUE: the number of the queue's latest job
last_job() {
    lpstat -W all -o "$1" | awk '{ sub(/.*-/, "", $1); if ($1 + 0 > max) max = $1 + 0 } END { print max }'
}

# wait_for_no_jobs QUEUE: until the queue holds no job that is not yet done.
wait_for_no_jobs() {
    for _ in $(seq 200); do [ -z "$(lpstat -o "$1" 2>/dev/null)" ] && return 0; sleep 0.05; done
    fail "$1: the job never finished"
}

# tmux_shell NAME COLUMNSxROWS COMMAND: COMMAND run by bash, with job control as a user's shell
# has it, in a fresh terminal of that size; in COMMAND, `zybra` is the program, which records
# its PID in NAME.pid, its exit status in NAME.status and the terminal's modes after it in
# NAME.after (before it: NAME.before), and `stalled_reader` a reader that never reads its
# standard input (a pipe the program fills) and ends when the scenario ends. Returns at once.
tmux_shell() {
    local name=$1 size=$2 command=$3
    mkdir -p "$work/$name.bin"
    cat >"$work/$name.bin/zybra" <<SCRIPT
#!/bin/bash
# The program keeps this shell's PID (exec), which the test signals: never a search by name.
bash -c 'echo \$\$ >"$work/$name.pid"; exec "\$@"' run "$zybra" "\$@"
echo \$? >"$work/$name.status"
stty -g </dev/tty >"$work/$name.after"
SCRIPT
    mkfifo "$work/$name.release"
    cat >"$work/$name.bin/stalled_reader" <<SCRIPT
#!/bin/bash
# Waits in the open of the FIFO until stop_terminal releases it, then reads its end.
exec cat "$work/$name.release" >/dev/null
SCRIPT
    chmod +x "$work/$name.bin/zybra" "$work/$name.bin/stalled_reader"
    cat >"$work/$name.sh" <<SCRIPT
echo \$\$ >"$work/$name.shell"
stty -g >"$work/$name.before"
set -m  # the command is a job in a process group of its own, which a stop signal stops
PATH="$work/$name.bin:\$PATH"
$command
SCRIPT
    start_terminal "$name" "$size"
}
pane_tty() { tmux -S "$socket" display -p '#{pane_tty}'; }
# wait_ended NAME SECONDS: until the program has ended, for at most SECONDS
wait_ended() {
    local deadline=$((${EPOCHREALTIME/./} + $2 * 1000000))
    while [ ! -s "$work/$1.after" ]; do
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
# process_state PID: R, S, T (stopped), ... from /proc
process_state() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
wait_line() {  # LINE WHAT: waits until a row of the screen is LINE exactly
    for _ in $(seq 100); do screen | grep -qxF -- "$1" && return 0; sleep 0.05; done
    fail "$2: no row is '$1'"
    screen
}
wait_gone() {  # TEXT WHAT: waits until the screen no longer shows TEXT
    for _ in $(seq 100); do screen | grep -qF -- "$1" || return 0; sleep 0.05; done
    fail "$2: '$1' still shown"
}

# hint_command FILE NAME: the command NAME (lp, cancel, cupsenable, ..., by its name or its path)
# that a report in FILE gives on a line of its own, indented by two blanks; the first such.
hint_command() {
    grep -E "^  (/[a-z/]*/)?$2 " "$1" | head -1 | sed 's/^  //'
}
# run_hint FILE NAME WHAT: runs that command as given, from a shell as a user's is: without
# CUPS_SERVER (the server is named by the command or by nothing), and with Debian's default PATH
# for a normal user, which has no /usr/sbin; fails where there is none or it fails.
run_hint() {
    local command
    command=$(hint_command "$1" "$2")
    [ -n "$command" ] || { fail "$3: no $2 command in: $(tr '\n' '|' <"$1")"; return 1; }
    env -u CUPS_SERVER PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games \
        bash -c "$command" >"$work/hint.out" 2>&1 ||
        { fail "$3: '$command' failed: $(cat "$work/hint.out")"; return 1; }
}

# serve_over_tcp DIR: the private cupsd that start_cupsd DIR started, started again to listen on a
# loopback TCP port as well, as a remote server is reached; sets $cups_tcp to 127.0.0.1:PORT and
# $cupsd_pid. A port another program holds is given up for another.
serve_over_tcp() {
    local dir=$1 port
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        stop "$cupsd_pid"
        sed -i '/^Listen 127\.0\.0\.1:/d' "$dir/cupsd.conf"
        sed -i "1a Listen 127.0.0.1:$port" "$dir/cupsd.conf"
        /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" </dev/null >/dev/null 2>&1 &
        cupsd_pid=$!
        cleanups+=("stop $cupsd_pid")
        for _ in $(seq 100); do
            if env -u CUPS_SERVER lpstat -h "127.0.0.1:$port" -r 2>/dev/null | grep -q "is running"
            then
                cups_tcp=127.0.0.1:$port
                return 0
            fi
            kill -0 "$cupsd_pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    fail "cupsd took no TCP port: $(cat "$dir/log/error_log" 2>/dev/null)"
    return 1
}

# start_dns_sd [lo]: a private system bus and an Avahi daemon on it, for DNS-SD. Without an
# argument Avahi uses no network interface (ippeveprinter needs only a daemon to register with);
# with "lo" it runs in a network namespace of its own whose one interface is the loopback, with
# multicast on, and answers browses there: its multicast never leaves that namespace. Clients
# reach it through the bus's socket file, which the namespace does not hide; what it publishes on
# its loopback (127.0.0.1) is this machine's loopback for them too. Sets $dbus_pid and $avahi_pid;
# where it cannot start, returns 1 with the reason in $dns_sd_refused, or in the logs.
dns_sd_refused=""
start_dns_sd() {
    local interfaces=zybra-none network=""
    if [ "${1:-}" == lo ]; then
        interfaces=lo network=n
        if ! command -v ip >/dev/null; then
            dns_sd_refused="the loopback of Avahi's network namespace is set up with ip (iproute2),"
            dns_sd_refused+=" which is not installed"
            return 1
        fi
    fi
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <!-- Avahi in a user namespace of its own is root there, which its peer's credentials belie -->
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/dbus.log" 2>&1 </dev/null &
    dbus_pid=$!
    cleanups+=("stop $dbus_pid")
    for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.02; done
    [ -S "$work/bus" ] || return 1
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
    cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interfaces
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    # Its PID file and socket lie at fixed places under /run: it gets a /run of its own, in a mount
    # namespace. A normal user makes one inside a user namespace of its own, where the user is
    # root and no other user ID exists; there the avahi user, whom it gives /run/avahi-daemon, is
    # that root too, in a passwd and group file of the namespace's own.
    local namespace=(unshare -m$network) users="" refused
    if ! refused=$(unshare -m$network true 2>&1); then
        if ! refused+="; $(unshare -Urm$network true 2>&1)"; then
            dns_sd_refused="a /run of Avahi's own needs a mount namespace${network:+ (and a network one)}, and"
            dns_sd_refused+=" neither 'unshare -m$network' nor 'unshare -Urm$network' (a user namespace)"
            dns_sd_refused+=" could make one: $(namespace_refusal "$refused")"
            return 1
        fi
        namespace=(unshare -Urm$network)
        users="$work/users"
        mkdir -p "$users"
        printf 'root:x:0:0::/:/bin/false\navahi:x:0:0::/:/bin/false\n' >"$users/passwd"
        printf 'root:x:0:\navahi:x:0:\n' >"$users/group"
    fi
    # shellcheck disable=SC2016
    "${namespace[@]}" sh -c 'if [ -n "$2" ]; then
            ip link set lo up && ip link set lo multicast on || exit 1
        fi
        mount -t tmpfs tmpfs /run || exit 1
        if [ -n "$1" ]; then
            mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group || exit 1
        fi
        shift 2
        exec "$@"' avahi "$users" "$network" \
        avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" \
        >"$work/avahi.log" 2>&1 </dev/null &
    avahi_pid=$!
    cleanups+=("stop $avahi_pid")
    for _ in $(seq 100); do
        grep -q "Server startup complete" "$work/avahi.log" && return 0
        kill -0 "$avahi_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
