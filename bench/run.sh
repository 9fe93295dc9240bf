#!/usr/bin/env bash
# Measures ZYBRA side by side with pcal (Debian's one-page PostScript year calendar), in one run:
#   - the whole run of `zybra 1993` through pipes with the file: route, and `pcal -w 1993`:
#     instructions (valgrind --tool=callgrind, repeatable), CPU seconds and peak memory
#     (/usr/bin/time -v);
#   - the CPU zybra uses while it waits 10 seconds at a prompt;
#   - the page composition alone (Google Benchmark), when build/page_benchmark was built.
# Run by hand after the README's build: bash bench/run.sh [BUILD_DIR]. Needs pcal, valgrind and
# time, which it installs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zybra=$(realpath "$build/zybra")
missing=()
for tool in pcal valgrind /usr/bin/time; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y pcal valgrind time >/dev/null
    else
        echo "bench: ${missing[*]} missing: apt-get install pcal valgrind time"
        exit 1
    fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zybra_run() { printf 'x\r' | ZYBRA_LPT1="file:$work/page.pcl" "$@" "$zybra" 1993 >/dev/null; }
pcal_run() { "$@" pcal -w 1993 >"$work/pcal.ps"; }

instructions() {  # the callgrind total of a command
    local out="$work/cg.$RANDOM"
    "$@" 2>"$out.log" || true
    grep -o 'Collected : [0-9]*' "$out.log" | awk '{print $3}'
}
cg() { echo valgrind --tool=callgrind --callgrind-out-file=/dev/null; }

zybra_ir=$(instructions zybra_run $(cg))
pcal_ir=$(instructions pcal_run $(cg))

resources() {  # "user+sys seconds" (bash's timer, to the millisecond) and "peak kB" of a command
    local log="$work/time.$RANDOM" cpu
    cpu=$( { TIMEFORMAT='%3U %3S'; time "$@" /usr/bin/time -v -o "$log" >/dev/null 2>&1; } 2>&1 || true)
    awk -v cpu="$cpu" -F': ' '/Maximum resident/ {m=$2}
        END {split(cpu, t, " "); printf "%.3f %d\n", t[1] + t[2], m}' "$log"
}
read -r zybra_cpu zybra_kb < <(resources zybra_run)
read -r pcal_cpu pcal_kb < <(resources pcal_run)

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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
printf '%-34s %14s %14s %8s\n' "measure" "zybra 1993" "pcal -w 1993" "ratio"
printf '%-34s %14s %14s %8s\n' "instructions (callgrind)" "$zybra_ir" "$pcal_ir" "$(ratio "$zybra_ir" "$pcal_ir")"
printf '%-34s %14s %14s %8s\n' "CPU seconds (user+sys)" "$zybra_cpu" "$pcal_cpu" "$(ratio "$zybra_cpu" "$pcal_cpu")"
printf '%-34s %14s %14s %8s\n' "peak memory, kB" "$zybra_kb" "$pcal_kb" "$(ratio "$zybra_kb" "$pcal_kb")"
printf '%-34s %14s %14s %8s\n' "CPU seconds in 10 s at the prompt" "$wait_cpu" "-" "-"

if [ -x "$build/page_benchmark" ]; then
    "$build/page_benchmark" --benchmark_min_time=0.5 2>/dev/null | grep -E "ComposePage|Benchmark"
fi
