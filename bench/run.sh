#!/usr/bin/env bash
# Measures ZYBRA in one run, beside what a user would otherwise run:
#   - the whole run of `zybra 1993` through pipes with the file: route: instructions
#     (valgrind --tool=callgrind, repeatable), CPU seconds and peak memory (/usr/bin/time -v); the
#     same run's instructions with the socket:// route, to a printer played on loopback;
#   - the same run typed in a real terminal of 80x25 (a pseudo-terminal, bench/pty_run.py):
#     instructions and the bytes sent to the terminal; beside it `pcal -w 1993`'s instructions;
#   - the CPU zybra uses while it waits 10 seconds at a prompt, and the CPU of a whole run whose
#     command interpreter (COMSPEC) sleeps for a second;
#   - zybra-render drawing the page of that run to a PDF and to a PNG on Letter paper, as the
#     pdf: and png: routes do: instructions, CPU seconds, peak memory and the file's size; beside
#     the PNG Ghostscript's pnggray at 150 dpi on pcal's PostScript of the year;
#   - the page composition alone (Google Benchmark), when build/page_benchmark was built.
# Run by hand after the README's build: bash bench/run.sh [BUILD_DIR]. Needs valgrind, time,
# python3, pcal and ghostscript, which it installs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zybra=$(realpath "$build/zybra")
render=$(realpath "$build/zybra-render")
missing=()
for tool in valgrind /usr/bin/time python3 pcal gs; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y valgrind time python3 pcal ghostscript >/dev/null
    else
        echo "bench: ${missing[*]} missing: apt-get install valgrind time python3 pcal ghostscript"
        exit 1
    fi
fi
work=$(mktemp -d)
printer=""  # the PID of the printer played on loopback
trap '[ -z "$printer" ] || kill "$printer" 2>/dev/null || true; rm -rf "$work"' EXIT

zybra_run() { printf 'x\r' | ZYBRA_LPT1="file:$work/page.pcl" "$@" "$zybra" 1993 >/dev/null; }
# A printer on loopback for the socket:// route: it reads each connection to its end; its port
# goes to the file named.
python3 -c 'import socket, sys
listener = socket.create_server(("127.0.0.1", 0))
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(listener.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".new", sys.argv[1])
while True:
    connection, _ = listener.accept()
    while connection.recv(65536):
        pass
    connection.close()' "$work/port" &
printer=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
socket_run() {
    printf 'x\r' | ZYBRA_LPT1="socket://127.0.0.1:$(cat "$work/port")" "$@" "$zybra" 1993 >/dev/null
}
# KIND WRAPPER...: the page of the run drawn to page.KIND
render_run() {
    local kind=$1; shift
    ZYBRA_PAPER=letter "$@" "$render" "$work/page.pcl" "$kind:$work/page.$kind"
}
render_pdf() { render_run pdf "$@"; }
render_png() { render_run png "$@"; }

collected() { grep -o 'Collected : [0-9]*' "$1" | awk '{print $3}'; }  # callgrind's total in LOG
instructions() {  # the callgrind total of a command
    local out="$work/cg.$RANDOM"
    "$@" 2>"$out.log" || true
    collected "$out.log"
}
cg() { echo valgrind --tool=callgrind --callgrind-out-file=/dev/null; }

resources() {  # "user+sys seconds" (bash's timer, to the millisecond) and "peak kB" of a command
    local log="$work/time.$RANDOM" cpu
    cpu=$( { TIMEFORMAT='%3U %3S'; time "$@" /usr/bin/time -v -o "$log" >/dev/null 2>&1; } 2>&1 || true)
    awk -v cpu="$cpu" -F': ' '/Maximum resident/ {m=$2}
        END {split(cpu, t, " "); printf "%.3f %d\n", t[1] + t[2], m}' "$log"
}

zybra_ir=$(instructions zybra_run $(cg))
socket_ir=$(instructions socket_run $(cg))
kill "$printer"
wait "$printer" 2>/dev/null || true  # ended by the signal
printer=""
read -r zybra_cpu zybra_kb < <(resources zybra_run)

# Typed in a terminal: the help screen's key, then Enter at the question.
typed_run() {
    ZYBRA_LPT1="file:$work/typed.pcl" python3 bench/pty_run.py "$work/typed.out" \
        "continue..." x "(Y/n)" '\r' -- "$@" "$zybra" 1993 >/dev/null
}
typed_run valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$work/typed.log"
typed_ir=$(collected "$work/typed.log")
typed_bytes=$(stat -c %s "$work/typed.out")
pcal_run() { "$@" pcal -w 1993 >"$work/pcal.ps"; }
pcal_ir=$(instructions pcal_run $(cg))

# A command interpreter that sleeps for a second: the run's CPU, the interpreter's own included.
printf '#!/bin/sh\nexec sleep 1\n' >"$work/comspec"
chmod +x "$work/comspec"
comspec_run() {
    printf 'x\r' | COMSPEC="$work/comspec" ZYBRA_LPT1="file:$work/comspec.pcl" "$@" "$zybra" 1993 >/dev/null
}
read -r comspec_cpu _ < <(resources comspec_run)

pdf_ir=$(instructions render_pdf $(cg))
png_ir=$(instructions render_png $(cg))
read -r pdf_cpu pdf_kb < <(resources render_pdf)
read -r png_cpu png_kb < <(resources render_png)
pdf_bytes=$(stat -c %s "$work/page.pdf")
png_bytes=$(stat -c %s "$work/page.png")

# Ghostscript's grey PNG at 150 dpi of pcal's PostScript for the year.
gs_png() { "$@" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r150 -sOutputFile="$work/gs.png" "$work/pcal.ps"; }
gs_ir=$(instructions gs_png $(cg))
read -r gs_cpu gs_kb < <(resources gs_png)
gs_bytes=$(stat -c %s "$work/gs.png")

# Waiting at the year prompt: a key for the help screen, then input that stays open and never comes.
mkfifo "$work/keys"
{ printf x; sleep 30; } >"$work/keys" &
holder=$!
ZYBRA_LPT1="file:$work/waiting.pcl" "$zybra" <"$work/keys" >/dev/null &
waiting=$!
sleep 0.5
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(ticks "$waiting")
sleep 10
after=$(ticks "$waiting")
kill "$waiting" "$holder" 2>/dev/null || true
wait 2>/dev/null || true
hz=$(getconf CLK_TCK)
wait_cpu=$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {printf "%.3f", t / hz}')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; }
printf '%-40s %14s %14s %8s\n' "measure" "zybra 1993" "peer" "ratio"
printf '%-40s %14s\n' "instructions, piped (callgrind)" "$zybra_ir"
printf '%-40s %14s\n' "instructions, piped, socket:// instead" "$socket_ir"
printf '%-40s %14s %14s %8s\n' "instructions, typed in 80x25 / pcal -w" "$typed_ir" "$pcal_ir" \
    "$(ratio "$typed_ir" "$pcal_ir")"
printf '%-40s %14s\n' "bytes sent to the terminal" "$typed_bytes"
printf '%-40s %14s\n' "CPU seconds, piped (user+sys)" "$zybra_cpu"
printf '%-40s %14s\n' "peak memory, piped, kB" "$zybra_kb"
printf '%-40s %14s\n' "CPU seconds in 10 s at the prompt" "$wait_cpu"
printf '%-40s %14s\n' "CPU seconds, run with a 1 s COMSPEC" "$comspec_cpu"
echo
printf '%-40s %14s %14s %14s %8s\n' "zybra-render, the 1993 page" "to PDF" "to PNG" "gs pnggray" "ratio"
printf '%-40s %14s %14s %14s %8s\n' "instructions (callgrind)" "$pdf_ir" "$png_ir" "$gs_ir" \
    "$(ratio "$png_ir" "$gs_ir")"
printf '%-40s %14s %14s %14s\n' "CPU seconds (user+sys)" "$pdf_cpu" "$png_cpu" "$gs_cpu"
printf '%-40s %14s %14s %14s\n' "peak memory, kB" "$pdf_kb" "$png_kb" "$gs_kb"
printf '%-40s %14s %14s %14s\n' "file size, bytes" "$pdf_bytes" "$png_bytes" "$gs_bytes"

if [ -x "$build/page_benchmark" ]; then
    "$build/page_benchmark" --benchmark_min_time=0.5 2>/dev/null | grep -E "ComposePage|Benchmark"
fi
