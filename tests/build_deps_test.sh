#!/usr/bin/env bash
# tools/install-build-deps on a fixture source folder: nothing is installed when nothing is
# missing; else apt-get update and apt-get build-dep of that folder, with the profiles given,
# through sudo for a normal user; without root or sudo, the command for root and no work. apt-get,
# sudo and id are stand-ins that record how they were called; dpkg-checkbuilddeps is the real one.
# Usage: build_deps_test.sh PATH_TO_INSTALL_BUILD_DEPS
script=$(realpath "$1")
source "$(dirname "$0")/lib.sh"

# The fixture: the script in tools/ of a source folder of its own, beside debian/control.
src="$work/src"
mkdir -p "$src/tools" "$src/debian"
cp "$script" "$src/tools/install-build-deps"
control() {  # BUILD_DEPENDS: the fixture's control file
    printf 'Source: fixture\nBuild-Depends: %s\n\nPackage: fixture\nArchitecture: any\n' "$1" \
        >"$src/debian/control"
}

# A PATH of the tools the script and dpkg-checkbuilddeps run, the stand-ins and no sudo; with
# sudo, the stand-in for it in a folder of its own.
mkdir -p "$work/bin" "$work/sudo"
for tool in bash env dirname sed grep tr awk perl dpkg dpkg-checkbuilddeps gcc; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
printf '#!/bin/sh\necho "$FIXTURE_UID"\n' >"$work/bin/id"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
printf '#!/bin/sh\nprintf "sudo " >>"%s/calls"\nexec "$@"\n' "$work" >"$work/sudo/sudo"
chmod +x "$work/bin/id" "$work/bin/apt-get" "$work/sudo/sudo"

# run NAME UID PATH ARGS...: the script as that user; its output, status and calls as NAME.*
run() {
    local name=$1 uid=$2 path=$3; shift 3
    : >"$work/calls"
    FIXTURE_UID=$uid PATH=$path "$src/tools/install-build-deps" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
    mv "$work/calls" "$work/$name.calls"
}
calls() { tr '\n' '|' <"$work/$1.calls"; }

# dpkg is installed wherever this runs; no package of the zybra-absent- names exists.
control "dpkg"
run installed 1000 "$work/bin"
expect_eq "$(cat "$work/installed.status")" 0 "all installed: exit status"
expect_has "$work/installed.out" "All build needs are installed." "all installed"
expect_eq "$(calls installed)" "" "all installed: no apt-get"

control "dpkg, zybra-absent-first, dpkg (>= 999:1), zybra-absent-test <!nocheck>"
run root 0 "$work/bin"
expect_eq "$(cat "$work/root.status")" 0 "root: exit status"
expect_has "$work/root.out" "Installing: zybra-absent-first dpkg (>= 999:1) zybra-absent-test" \
    "root"
expect_eq "$(calls root)" \
    "apt-get update|apt-get build-dep -y --no-install-recommends $src/|" "root: apt-get"

run nocheck 0 "$work/bin" -P nocheck
expect_has "$work/nocheck.out" "Installing: zybra-absent-first dpkg (>= 999:1)" "nocheck"
expect_lacks "$work/nocheck.out" "zybra-absent-test" "nocheck: the test tools left out"
expect_eq "$(calls nocheck)" \
    "apt-get update|apt-get build-dep -y --no-install-recommends -P nocheck $src/|" \
    "nocheck: apt-get with the profile"

run sudo 1000 "$work/sudo:$work/bin" -P nocheck
expect_eq "$(cat "$work/sudo.status")" 0 "sudo: exit status"
expect_eq "$(calls sudo)" \
    "sudo apt-get update|sudo apt-get build-dep -y --no-install-recommends -P nocheck $src/|" \
    "sudo: apt-get through it"

run no_sudo 1000 "$work/bin" -P nocheck
expect_eq "$(cat "$work/no_sudo.status")" 1 "no sudo: exit status"
first=$(head -1 "$work/no_sudo.out")
expect_eq "${first%% (or sudo)*}" "$src/tools/install-build-deps needs root" \
    "no sudo: what it needs, first"
for_root="apt-get update && apt-get build-dep -y --no-install-recommends -P nocheck $src/"
expect_has "$work/no_sudo.out" "As root, run: $for_root" "no sudo: the command for root"
expect_eq "$(calls no_sudo)" "" "no sudo: no apt-get"

# --program: the nocheck list through apt-get satisfy, without the package build's debhelper, even
# where it is the one thing missing.
control "debhelper-compat (= 999), dpkg"
run program_only_debhelper 0 "$work/bin" --program
expect_has "$work/program_only_debhelper.out" "All build needs are installed." \
    "--program: debhelper alone missing"
expect_eq "$(calls program_only_debhelper)" "" "--program: debhelper alone missing, no apt-get"
control "debhelper-compat (= 999), dpkg, zybra-absent-first, zybra-absent-test <!nocheck>"
run program 1000 "$work/sudo:$work/bin" --program
expect_eq "$(cat "$work/program.status")" 0 "--program: exit status"
expect_has "$work/program.out" "Installing: zybra-absent-first" "--program"
expect_lacks "$work/program.out" "debhelper" "--program: debhelper left out"
expect_eq "$(calls program)" "sudo apt-get update|sudo apt-get satisfy -y --no-install-recommends \
-P nocheck build-essential, dpkg, zybra-absent-first, zybra-absent-test <!nocheck>|" \
    "--program: apt-get satisfy, the profile, the list less debhelper"
run program_and_profile 0 "$work/bin" --program -P nocheck
expect_eq "$(cat "$work/program_and_profile.status")" 2 "--program with -P: usage"

run bogus 0 "$work/bin" --bogus
expect_eq "$(cat "$work/bogus.status")" 2 "unknown option: usage"

finish "build dependencies"
