#!/usr/bin/env bash
# cmake --install into a prefix of its own: zybra in bin/, its helpers in LIBEXECDIR/zybra/ (not
# beside it, not on PATH), the manual pages; then, with the whole install moved elsewhere, the
# installed zybra prints to pdf:, finding its helper from its own place.
# Usage: install_test.sh BUILD_DIR LIBEXECDIR CONFIGURED_HELPER
build=$1
libexec=$2
configured=$3  # where the build was configured to look for zybra-render
source "$(dirname "$0")/lib.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1 ||
    fail "cmake --install: $(tail -3 "$work/install.out" | tr '\n' '|')"
[ -x "$work/prefix/bin/zybra" ] || fail "bin/zybra"
[ ! -e "$work/prefix/bin/zybra-render" ] || fail "zybra-render must not be in bin/"
[ -x "$work/prefix/$libexec/zybra/zybra-render" ] || fail "$libexec/zybra/zybra-render"
[ -x "$work/prefix/$libexec/zybra/zybra-dnssd" ] || fail "$libexec/zybra/zybra-dnssd"
[ ! -e "$work/prefix/bin/zybra-dnssd" ] || fail "zybra-dnssd must not be in bin/"
[ -f "$work/prefix/share/man/man1/zybra.1" ] || fail "share/man/man1/zybra.1"
[ -f "$work/prefix/share/man/man1/zybra-render.1" ] || fail "share/man/man1/zybra-render.1"
if [ -e "$configured" ]; then
    skip "a zybra-render is installed at $configured, where this build looks last: the run from" \
        "the prefix would find that one whether or not it finds its own"
fi

mv "$work/prefix" "$work/moved"
printf 'x\r' | ZYBRA_LPT1="pdf:$work/calendar.pdf" "$work/moved/bin/zybra" 1993 >"$work/run.out" 2>&1
expect_eq $? 0 "the installed zybra, moved: exit status ($(tail -2 "$work/run.out" | tr '\n' '|'))"
expect_has "$work/run.out" "All done!" "the installed zybra, moved"
expect_eq "$(head -c 5 "$work/calendar.pdf" 2>/dev/null)" "%PDF-" "the installed zybra, moved: a PDF"
finish "install"
