#!/usr/bin/env bash
# tools/install-build-deps reads Build-Depends from a control file and names what is missing:
# versions, alternatives, build profiles, architectures and debhelper's compat level understood.
# Usage: build_deps_test.sh PATH_TO_INSTALL_BUILD_DEPS
script=$(realpath "$1")
source "$(dirname "$0")/lib.sh"

# dpkg is installed wherever this runs; no package of the zybra-absent- names exists.
cat >"$work/control" <<'CONTROL'
Source: fixture
# a comment line inside the paragraph
Build-Depends: zybra-absent-first,
 debhelper-compat (= 13),
 dpkg (>= 1.0),
 dpkg (>= 999:1),
 zybra-absent-test <!nocheck>,
 zybra-absent-fuzz <pkg.zybra.fuzz>,
 zybra-absent-either <!nocheck> <pkg.zybra.fuzz>,
 zybra-absent-both <pkg.zybra.fuzz nocheck>,
 zybra-absent-alternative | dpkg,
 zybra-absent-arch [amd64] | zybra-absent-other,
Build-Depends-Indep: zybra-absent-indep

Package: fixture
Depends: zybra-absent-binary
CONTROL

# build-essential and debhelper are asked for on every machine; whether they are there is the
# machine's business, not this fixture's.
missing() {  # ARGS...: what the script names as missing, on one line
    "$script" --missing --control "$work/control" "$@" >"$work/out"
    expect_eq $? 0 "--missing $*: exit status"
    grep -vx -e build-essential -e debhelper "$work/out" | tr '\n' ' '
}
expect_eq "$(missing zybra-absent-extra)" \
    "zybra-absent-first dpkg zybra-absent-test zybra-absent-either zybra-absent-arch zybra-absent-extra " \
    "no profile"
expect_eq "$(missing --profiles nocheck)" "zybra-absent-first dpkg zybra-absent-arch " "nocheck"
expect_eq "$(missing --profiles pkg.zybra.fuzz)" \
    "zybra-absent-first dpkg zybra-absent-test zybra-absent-fuzz zybra-absent-either zybra-absent-arch " \
    "the fuzzing profile"
expect_eq "$(missing --profiles nocheck,pkg.zybra.fuzz)" \
    "zybra-absent-first dpkg zybra-absent-fuzz zybra-absent-either zybra-absent-both zybra-absent-arch " \
    "both profiles"

"$script" --bogus 2>/dev/null
expect_eq $? 2 "unknown option: usage"

finish "build dependencies"
