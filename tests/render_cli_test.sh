#!/usr/bin/env bash
# zybra-render's command line: --help and --version on standard output with status 0, usage
# errors on standard error with status 2.
# Usage: render_cli_test.sh PATH_TO_ZYBRA_RENDER PROJECT_VERSION
render=$(realpath "$1")
version=$2
source "$(dirname "$0")/lib.sh"

# run ARGS...: leaves the status in $work/status, the streams in $work/out and $work/err
run() { "$render" "$@" >"$work/out" 2>"$work/err"; echo $? >"$work/status"; }

run --help
expect_eq "$(cat "$work/status")" 0 "--help: status"
expect_has "$work/out" "usage: zybra-render INPUT.pcl OUTPUT.pdf|OUTPUT.png" "--help: synopsis"
expect_has "$work/out" "ZYBRA_PAPER" "--help: the paper setting"
expect_eq "$(wc -c <"$work/err")" 0 "--help: nothing on standard error"
expect_eq "$(awk 'length > 80' "$work/out")" "" "--help: every line within 80 columns"

run --version
expect_eq "$(cat "$work/status")" 0 "--version: status"
expect_eq "$(cat "$work/out")" "zybra-render $version" "--version: name and version"
expect_eq "$(wc -c <"$work/err")" 0 "--version: nothing on standard error"

"$render" --version >/dev/full 2>/dev/null
expect_eq $? 1 "--version to a full device: a failure"

# Usage errors: the synopsis on standard error, nothing on standard output, status 2.
for args in "" "--help extra" "--version x.pdf" "--output x.pdf" "-x in.pcl out.pdf" \
    "in.pcl --help" "one two three" "in.pcl -"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run $args
    expect_eq "$(cat "$work/status")" 2 "'$args': status"
    expect_has "$work/err" "usage: zybra-render" "'$args': synopsis on standard error"
    expect_eq "$(wc -c <"$work/out")" 0 "'$args': nothing on standard output"
    expect_lacks "$work/err" "cannot read" "'$args': no file read"
done

finish "zybra-render's command line"
