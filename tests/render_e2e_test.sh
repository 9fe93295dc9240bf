#!/usr/bin/env bash
# The pdf: and png: routes and zybra-render end to end, checked with poppler's pdfinfo and pdftotext.
# Usage: render_e2e_test.sh PATH_TO_ZYBRA PATH_TO_ZYBRA_RENDER
zybra=$(realpath "$1")
render=$(realpath "$2")
source "$(dirname "$0")/lib.sh"

print() {  # SETTING [ENV...]: prints 1993 through the port with that setting
    local setting=$1; shift
    printf 'x\r' | env "$@" ZYBRA_LPT1="$setting" "$zybra" 1993 >"$work/run.out" 2>&1
    echo $?
}

expect_eq "$(print "pdf:$work/letter.pdf" ZYBRA_PAPER=letter)" 0 "pdf route: exit status"
expect_eq "$(pdfinfo "$work/letter.pdf" | awk '/^Pages:/ {print $2}')" 1 "pdf: one page"
pdfinfo "$work/letter.pdf" | grep -q "Page size: *612 x 792 pts" || fail "pdf: Letter media box"
text=$(pdftotext -layout "$work/letter.pdf" -)
for word in 1993 JANUARY FEBRUARY MARCH APRIL MAY JUNE JULY AUGUST SEPTEMBER OCTOBER NOVEMBER \
    DECEMBER SUN SAT "ZYBRA v 4.0"; do
    grep -qF "$word" <<<"$text" || fail "pdf: '$word' not found by pdftotext"
done

# The document's title is the page's heading, its creator the program.
info() { pdfinfo "$1" | sed -n "s/^$2: *//p"; }
expect_eq "$(info "$work/letter.pdf" Title)" "ZYBRA 1993" "pdf: title"
expect_eq "$(info "$work/letter.pdf" Creator)" "ZYBRA 4.0" "pdf: creator"
printf 'x\r' | ZYBRA_LPT1="pdf:$work/tail.pdf" "$zybra" 2027 --paper=a4 >/dev/null
expect_eq "$(info "$work/tail.pdf" Title)" "ZYBRA 2027 --PAPER=A4" "pdf: title with the command tail"

expect_eq "$(print "pdf:$work/a4.pdf" ZYBRA_PAPER=a4)" 0 "pdf on A4: exit status"
pdfinfo "$work/a4.pdf" | grep -q "Page size: *595.2[0-9]* x 841.8[0-9]* pts" || fail "pdf: A4 media box"

expect_eq "$(print "png:$work/page.png" ZYBRA_PAPER=letter)" 0 "png route: exit status"
expect_eq "$(head -c 8 "$work/page.png" | od -An -tx1 | tr -d ' \n')" 89504e470d0a1a0a "png: a PNG file"

# A run that prints nothing writes nothing; a folder that is not there fails on open.
printf 'xn' | ZYBRA_LPT1="pdf:$work/declined.pdf" "$zybra" 1993 >/dev/null
[ ! -e "$work/declined.pdf" ] || fail "declined: no file"
printf 'x\r' | ZYBRA_LPT1="pdf:$work/missing/x.pdf" "$zybra" 1993 >"$work/missing.out"
grep -qF "Error 76" "$work/missing.out" || fail "missing folder: Error 76"
grep -qF "is a normal year" "$work/missing.out" && fail "missing folder: before the year"

# zybra-render on a saved page, on several pages, and its errors.
printf 'x\r' | ZYBRA_LPT1="file:$work/saved.pcl" "$zybra" 1993 >/dev/null
"$render" "$work/saved.pcl" "$work/saved.pdf" || fail "zybra-render: exit status"
printf 'one\ftwo\fthree\f' >"$work/three.pcl"
"$render" "$work/three.pcl" "$work/three.pdf" || fail "zybra-render three pages"
expect_eq "$(pdfinfo "$work/three.pdf" | awk '/^Pages:/ {print $2}')" 3 "one PDF page per form feed"
expect_eq "$(info "$work/three.pdf" Title)" "ZYBRA one" "title from the first page"
printf '\r\n   caf\x82  au lait  \r\nmore\f' >"$work/heading.pcl"  # code page 437: 0x82 is e-acute
"$render" "$work/heading.pcl" "$work/heading.pdf" || fail "zybra-render heading"
expect_eq "$(info "$work/heading.pdf" Title)" "ZYBRA café  au lait" "title: the top line, trimmed, in UTF-8"
"$render" "$work/three.pcl" "$work/three.png" || fail "zybra-render three PNG pages"
for n in 1 2 3; do [ -s "$work/three-$n.png" ] || fail "PNG page $n"; done

"$render" "$work/nothing-here.pcl" "$work/x.pdf" 2>"$work/err"
expect_eq $? 1 "unreadable input: exit status"
grep -q "cannot read" "$work/err" || fail "unreadable input: message"
"$render" "$work/saved.pcl" "$work/x.txt" 2>"$work/err"
expect_eq $? 2 "unknown output kind: exit status"
grep -q "unknown output kind" "$work/err" || fail "unknown output kind: message"
printf '\x1b' >"$work/empty.pcl"
"$render" "$work/empty.pcl" "$work/x.pdf" 2>"$work/err"
expect_eq $? 1 "no page: exit status"
"$render" "$work/saved.pcl" "$work/no/such/x.pdf" 2>"$work/err"
expect_eq $? 1 "unwritable output: exit status"
[ ! -e "$work/x.pdf" ] || fail "no output after a failure"
"$render" 2>/dev/null
expect_eq $? 2 "no arguments: usage"

finish "rendering"
