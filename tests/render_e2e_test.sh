#!/usr/bin/env bash
# The pdf: and png: routes and zybra-render end to end, checked with poppler's pdfinfo and pdftotext,
# in three groups: the routes (main); what a second user does meanwhile, which needs root to be
# that user (second_user); a disk that fills up, which needs a mount namespace (full_disk).
# Usage: render_e2e_test.sh PATH_TO_ZYBRA PATH_TO_ZYBRA_RENDER main|second_user|full_disk
zybra=$(realpath "$1")
render=$(realpath "$2")
group=$3
source "$(dirname "$0")/lib.sh"

print() {  # SETTING [ENV...]: prints 1993 through the port with that setting
    local setting=$1; shift
    printf 'x\r' | env "$@" ZYBRA_LPT1="$setting" "$zybra" 1993 >"$work/run.out" 2>&1
    echo $?
}

other=54321  # no one's: a user id with no files anywhere else
as_other() { setpriv --reuid="$other" --regid="$other" --clear-groups "$@"; }

# Another user swaps their folder in a shared sticky folder (like /tmp) for a link to a folder
# of root's while the run waits at the question: the PDF goes into the folder checked at open,
# nothing outside it changes, and no file becomes that user's. Root plays both users.
folder_swapped() {
    local shared="$work/shared" pid given
    mkdir -m 1777 "$shared" && mkdir -p "$work/etc" && echo "root's own" >"$work/etc/passwd"
    as_other mkdir -m 777 "$shared/eve" || fail "swap: the other user's folder"
    mkfifo "$work/keys"
    ZYBRA_LPT1="pdf:$shared/eve/calendar.pdf" "$zybra" 1993 <"$work/keys" >"$work/swap.out" 2>&1 &
    pid=$!
    exec 3>"$work/keys"
    printf x >&3
    wait_file "$work/swap.out" "(Y/n)"
    as_other mv "$shared/eve" "$shared/eve.old" && as_other ln -s ../etc "$shared/eve" ||
        fail "swap: the folder swapped"
    printf '\r' >&3
    exec 3>&-
    wait "$pid"
    expect_eq "$?" 0 "swap: exit status ($(tail -2 "$work/swap.out" | tr '\n' '|'))"
    expect_eq "$(head -c 5 "$shared/eve.old/calendar.pdf" 2>&1)" "%PDF-" "swap: the PDF where checked"
    expect_eq "$(ls -A "$work/etc")" passwd "swap: nothing added outside"
    expect_eq "$(cat "$work/etc/passwd")" "root's own" "swap: nothing changed outside"
    given=$(find "$work" -uid "$other" ! -path "$shared/eve" ! -path "$shared/eve.old")
    expect_eq "$given" "" "swap: files given to the other user"
    rm -f "$work/keys"
}

# A link or a FIFO put at the name while the run waits at the question, by the user whose folder
# it is (another user, played by root, everyone may write there, and it is not sticky; or the
# user itself, in a folder of its own), is neither followed nor written into: the run ends with
# Error 75 and nothing outside the folder changes.
# planted_meanwhile WHO: WHO is other (root plays the other user) or self
planted_meanwhile() {
    local who=$1 planter=() folder target pid reader
    [ "$who" = self ] || planter=(as_other)
    mkdir -p "$work/etc" && echo "root's own" >"$work/etc/passwd"
    for route in pdf png; do
        for plant in link fifo; do
            folder="$work/plant-$who-$route-$plant"
            target="$folder/calendar.$route"
            mkdir -m 777 "$folder"
            [ "$who" = self ] || chown "$other:$other" "$folder"
            rm -f "$work/keys" && mkfifo "$work/keys"
            ZYBRA_LPT1="$route:$target" "$zybra" 1993 <"$work/keys" >"$work/plant.out" 2>&1 &
            pid=$!
            exec 3>"$work/keys"
            printf x >&3
            wait_file "$work/plant.out" "(Y/n)"
            if [ "$plant" = link ]; then
                "${planter[@]}" ln -s "$work/etc/passwd" "$target"
            else
                "${planter[@]}" mkfifo "$target"
                cat "$target" >"$folder.got" &
                reader=$!
            fi
            printf '\r' >&3
            exec 3>&-
            wait "$pid"
            expect_eq "$?" 75 "$route: a $plant planted meanwhile by $who ($(tail -2 "$work/plant.out" | tr '\n' '|'))"
            report_has "$work/plant.out" "it has been replaced by a" "$route: a $plant planted: reason"
            if [ "$plant" = fifo ]; then
                exec 4<>"$target" 4>&-  # an end for the reader, which opening never blocks
                wait "$reader"
                expect_eq "$(wc -c <"$folder.got")" 0 "$route: nothing written into the planted FIFO"
                [ -p "$target" ] || fail "$route: the planted FIFO stays"
            else
                [ -L "$target" ] || fail "$route: the planted link stays"
            fi
            expect_eq "$(cat "$work/etc/passwd")" "root's own" "$route: the $plant's end unchanged"
            expect_eq "$(ls -A "$folder")" "calendar.$route" "$route, $plant: nothing else left"
        done
    done
    rm -f "$work/keys"
}

# A file system that fills up while the page is written is Out of paper (Error 27): a small
# tmpfs, in a mount namespace of the test's own (as a normal user, in a user namespace too).
full_disk() {
    local namespace=(unshare -m) refused status
    [ "$(id -u)" -eq 0 ] || namespace=(unshare -Urm)
    if ! refused=$("${namespace[@]}" true 2>&1); then
        skip "a disk that fills up is a small tmpfs, which needs a mount namespace of the test's" \
            "own, and '${namespace[*]}' is refused here: $(namespace_refusal "$refused")"
    fi
    mkdir "$work/full"
    for route in pdf png; do
        # shellcheck disable=SC2016
        status=$("${namespace[@]}" bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
            head -c 1M /dev/zero >"$1/fill" 2>/dev/null
            printf "x\r" | ZYBRA_LPT1="$2:$1/calendar.$2" "$3" 1993 >"$4" 2>&1
            echo $?; ls -A "$1" >"$4.left"' full "$work/full" "$route" "$zybra" "$work/full.out")
        expect_eq "$status" 27 "$route on a full disk ($(tail -2 "$work/full.out" | tr '\n' '|'))"
        report_has "$work/full.out" "No space left on device" "$route on a full disk: reason"
        expect_eq "$(cat "$work/full.out.left")" fill "$route on a full disk: nothing left"
    done
}

case $group in
second_user)
    [ "$(id -u)" -eq 0 ] || skip "a second user's folder swap, link and FIFO need root, to be that user"
    folder_swapped
    planted_meanwhile other
    expect_eq "$(find "$work" -name '.zybra-partial-*')" "" "no temporary file left behind"
    finish "rendering: a second user"
    ;;
full_disk)
    full_disk
    finish "rendering: a full disk"
    ;;
esac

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
for name in three.png three-2.png three-3.png; do [ -s "$work/$name" ] || fail "PNG page $name"; done
[ ! -e "$work/three-1.png" ] || fail "the first PNG page is the name given"
printf 'x\r' | ZYBRA_LPT1="png:$work/yr.png" "$zybra" $'1993\f' >/dev/null  # a form feed in the year text
for name in yr.png yr-2.png; do [ -s "$work/$name" ] || fail "png: route, two pages: $name"; done

# A zero pitch is ignored, as a printer ignores it: every page is drawn, the second with its text.
printf 'PAGE ONE\f\033&k0HX\033&k12HPAGE TWO\fPAGE THREE\f' >"$work/zero.pcl"
"$render" "$work/zero.pcl" "$work/zero.pdf" || fail "zero pitch: exit status"
expect_eq "$(pdfinfo "$work/zero.pdf" | awk '/^Pages:/ {print $2}')" 3 "zero pitch: every page"
for n in 1 2 3; do pdftotext -f $n -l $n "$work/zero.pdf" "$work/zero-$n.txt"; done
expect_has "$work/zero-2.txt" "XPAGE TWO" "zero pitch: the second page's text"
expect_has "$work/zero-3.txt" "PAGE THREE" "zero pitch: the third page's text"
"$render" "$work/zero.pcl" "$work/zero.png" || fail "zero pitch: PNG exit status"
for name in zero.png zero-2.png zero-3.png; do [ -s "$work/$name" ] || fail "zero pitch: $name"; done

# The page bound: 100 pages are drawn, more are refused at once with nothing written.
printf '%0100d' 0 | tr 0 '\f' >"$work/hundred.pcl"
"$render" "$work/hundred.pcl" "$work/hundred.pdf" || fail "100 pages: exit status"
expect_eq "$(pdfinfo "$work/hundred.pdf" | awk '/^Pages:/ {print $2}')" 100 "100 pages: a page each"
for count in 101 1000000; do
    head -c "$count" /dev/zero | tr '\0' '\f' >"$work/many.pcl"
    for output in many.pdf many.png; do
        timeout 10 "$render" "$work/many.pcl" "$work/$output" 2>"$work/err"
        expect_eq $? 1 "$count pages to $output: refused in time"
        expect_has "$work/err" "more than 100 pages" "$count pages to $output: message"
        [ ! -e "$work/$output" ] || fail "$count pages to $output: nothing written"
    done
done

# Standard output: a PDF or a single PNG page; several PNG pages are refused.
"$render" "$work/three.pcl" pdf:- >"$work/out.pdf" || fail "pdf:-: exit status"
expect_eq "$(pdfinfo "$work/out.pdf" | awk '/^Pages:/ {print $2}')" 3 "pdf:-: every page"
printf 'one' | "$render" - png:- >"$work/out.png" || fail "png:-: exit status"
expect_eq "$(head -c 8 "$work/out.png" | od -An -tx1 | tr -d ' \n')" 89504e470d0a1a0a "png:-: a PNG"
"$render" "$work/three.pcl" png:- >"$work/out" 2>"$work/err"
expect_eq $? 1 "three PNG pages to standard output: refused"
expect_has "$work/err" "cannot all go to standard output" "three PNG pages: message"
expect_eq "$(wc -c <"$work/out")" 0 "three PNG pages: nothing on standard output"
"$render" "$work/three.pcl" - >"$work/out" 2>"$work/err"
expect_eq $? 2 "- without a kind: usage"
expect_has "$work/err" "use pdf:- or png:-" "- without a kind: message"
"$render" "$work/three.pcl" pdf:- >/dev/full 2>"$work/err"
expect_eq $? 1 "pdf:- to a full device: a failure"
expect_has "$work/err" "No space left on device" "pdf:- to a full device: the reason"
# A route's - is the file of that name: standard output shows the dialogue.
(cd "$work" && printf 'x\r' | ZYBRA_LPT1="pdf:-" "$zybra" 1993 >/dev/null && [ -s ./- ] && rm ./-) ||
    fail "pdf:- route: the PDF goes to a file named -"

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

# Any name the file system takes: the temporary name is short, whatever the target's length.
long=$(printf 'n%.0s' $(seq 247))
"$render" "$work/saved.pcl" "$work/$long.pdf" || fail "251-character name: exit status"
[ -s "$work/$long.pdf" ] || fail "251-character name: the PDF"
expect_eq "$(print "pdf:$work/$long.png.pdf")" 0 "pdf: route, 255-character name: exit status"
[ -s "$work/$long.png.pdf" ] || fail "pdf: route, 255-character name: the PDF"

# What stands at the output afterwards, for zybra-render and for the pdf: route: a file replaced,
# a symbolic link kept with its target replaced, a FIFO's reader given the PDF, a device written
# into and left a device, a folder refused with nothing written.
pdf_out() {  # WRITER OUTPUT: renders the saved page there; its exit status
    if [ "$1" = render ]; then
        "$render" "$work/saved.pcl" "pdf:$2" 2>/dev/null
    else
        printf 'x\r' | ZYBRA_LPT1="pdf:$2" "$zybra" 1993 >/dev/null 2>&1
    fi
    echo $?
}
for writer in render route; do
    out="$work/out-$writer"
    mkdir "$out"
    echo old >"$out/old.pdf"
    echo old >"$out/target.pdf" && ln -s target.pdf "$out/link.pdf"
    mkdir "$out/folder.pdf"
    mkfifo "$out/fifo.pdf"
    cat "$out/fifo.pdf" >"$out/fifo.got" &
    reader=$!
    for name in old link fifo; do
        expect_eq "$(pdf_out "$writer" "$out/$name.pdf")" 0 "$writer to $name: exit status"
    done
    wait "$reader"
    for got in old.pdf target.pdf fifo.got; do
        expect_eq "$(head -c 5 "$out/$got")" "%PDF-" "$writer: a PDF in $got"
    done
    [ -L "$out/link.pdf" ] || fail "$writer: the link is kept"
    [ -p "$out/fifo.pdf" ] || fail "$writer: the FIFO is kept"
    expected_refusal=1
    [ "$writer" = route ] && expected_refusal=75
    expect_eq "$(pdf_out "$writer" "$out/folder.pdf")" "$expected_refusal" "$writer to a folder"
    [ -z "$(ls -A "$out/folder.pdf")" ] || fail "$writer: nothing written into the folder"
    if [ -w /dev/null ]; then
        expect_eq "$(pdf_out "$writer" /dev/null)" 0 "$writer to /dev/null"
        [ -c /dev/null ] || fail "$writer: /dev/null is still a device"
    fi
done

planted_meanwhile self

# No temporary file stays after any of the runs above, failed or not.
leftovers=$(find "$work" -name '.zybra-partial-*')
expect_eq "$leftovers" "" "no temporary file left behind"

# zybra-render killed outright in the middle of a render leaves nothing: its temporary files have
# no name, and the kernel takes them with the process.
for _ in $(seq 100); do cat "$work/saved.pcl"; done >"$work/pages.pcl"
mkdir "$work/killed"
"$render" "$work/pages.pcl" "$work/killed/page.png" &
pid=$!
for _ in $(seq 500); do  # until its first page's file is open
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "$work/killed/" && break
    sleep 0.01
done
ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "$work/killed/" || fail "killed: no page's file open"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
expect_eq "$(ls -A "$work/killed")" "" "killed: nothing left behind"

# A full disk is Out of paper (Error 27), for a device that says so.
for route in pdf png; do
    expect_eq "$(print "$route:/dev/full")" 27 "$route to /dev/full"
    report_has "$work/run.out" "No space left on device" "$route to /dev/full: reason"
done

# The README's picture is what its own command makes, byte for byte.
mkdir "$work/readme" "$work/readme/doc"
(cd "$work/readme" && printf 'x\r' | ZYBRA_PAPER=letter ZYBRA_LPT1=png:doc/calendar-1993.png \
    "$zybra" 1993 >/dev/null) || fail "the README's picture: the command failed"
cmp -s "$work/readme/doc/calendar-1993.png" "$(dirname "$0")/../doc/calendar-1993.png" ||
    fail "the README's picture is not what its command makes (run it again and commit the result)"

finish "rendering"
