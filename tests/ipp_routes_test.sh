#!/usr/bin/env bash
# The ipp:// and ipps:// routes end to end: printers that fail in their ways (ipp_peer, a TCP
# listener that never answers), then CUPS's IPP Everywhere test printer, ippeveprinter, taking
# PCL, PDF and PWG raster, directly and behind a driverless queue of a private cupsd.
# ippeveprinter needs DNS-SD: a private D-Bus and Avahi (on no network interface) are started for
# it, and where they cannot start that part is skipped, saying why.
# Usage: ipp_routes_test.sh PATH_TO_ZYBRA PATH_TO_IPP_PEER PATH_TO_TCP_LISTENER PATH_TO_PAGE_COMPARE
zybra=$(realpath "$1")
peer=$(realpath "$2")
listener=$(realpath "$3")
compare=$(realpath "$4")
render="$(dirname "$zybra")/zybra-render"
source "$(dirname "$0")/lib.sh"
private_settings

# run NAME INPUT SETTING ARGS...: the program through pipes with ZYBRA_LPT1=SETTING
run() {
    local name=$1 input=$2 setting=$3; shift 3
    printf '%b' "$input" | ZYBRA_LPT1="$setting" "$zybra" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
# refused NAME ERROR WHEN: the run ended with that error and without "All done!"
refused() {
    expect_eq "$(cat "$work/$1.status")" "$2" "$1: exit status"
    expect_has "$work/$1.out" "Error $2" "$1"
    expect_lacks "$work/$1.out" "All done!" "$1"
}

run reference 'x\r' "file:$work/reference.pcl" 1993

# start_peer MODE...: an ipp_peer or (MODE "silent") a TCP listener; sets $port
start_peer() {
    if [ "$1" == silent ]; then
        start_on_port /dev/null "$listener" "$work/silent.received"
    else
        start_on_port "$work/peer.log" "$peer" "$@"
    fi
}

# --- Printers that fail -------------------------------------------------------------------------
run unknown 'x1993\r\r' "ipp://no-such-printer.invalid/ipp/print"
refused unknown 68
expect_lacks "$work/unknown.out" "Enter year" "unknown host: before the year prompt"

run no_listener 'x1993\r\r' "ipp://127.0.0.1:1/ipp/print"
refused no_listener 71
expect_lacks "$work/no_listener.out" "Enter year" "no listener: before the year prompt"

start_peer silent
ZYBRA_TEST_STALL_MS=500 run silent 'x1993\r\r' "ipp://127.0.0.1:$port/ipp/print"
refused silent 71
expect_lacks "$work/silent.out" "Enter year" "no answer: before the year prompt"

start_peer not-ipp
run not_ipp 'x1993\r\r' "ipp://127.0.0.1:$port/ipp/print"
refused not_ipp 68
expect_lacks "$work/not_ipp.out" "Enter year" "not an IPP printer: before the year prompt"

start_peer hang-up
run hang_up 'x\r' "ipp://127.0.0.1:$port/ipp/print" 1993
refused hang_up 72

start_peer refuse client-error-document-format-not-supported
run ipp_error 'x\r' "ipp://127.0.0.1:$port/ipp/print" 1993
refused ipp_error 72

start_peer abort
run aborted 'x\r' "ipp://127.0.0.1:$port/ipp/print" 1993
refused aborted 72

# --- DNS-SD for ippeveprinter --------------------------------------------------------------------
if ! start_dns_sd; then
    why=$dns_sd_refused
    [ -n "$why" ] || why=$(tail -q -n 2 "$work/dbus.log" "$work/avahi.log" 2>/dev/null | tr '\n' ' ')
    skip "ippeveprinter's checks (PCL, ipps:, PDF, PWG raster, a driverless queue) need DNS-SD," \
        "and no private D-Bus and Avahi could start: $why"
fi

cat >"$work/idle.test" <<'TEST'
{
OPERATION Get-Printer-Attributes
GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri $uri
ATTR keyword requested-attributes printer-state
STATUS successful-ok
EXPECT printer-state OF-TYPE enum WITH-VALUE 3
}
TEST
# idle URI: the printer answers and has no job in hand
idle() { ipptool -q "$1" "$work/idle.test" 2>/dev/null; }
wait_idle() {
    for _ in $(seq 200); do idle "$1" && return 0; sleep 0.05; done
    fail "$1 never became idle"
}

# start_eve NAME OPTIONS...: an ippeveprinter keeping what it gets in $work/NAME, on a port of its
# own; sets $eve_port. A port another test took meanwhile makes it try the next.
start_eve() {
    local name=$1; shift
    mkdir -p "$work/$name"
    for _ in $(seq 10); do
        eve_port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$eve_port") 2>/dev/null && continue  # taken
        ippeveprinter -p "$eve_port" -n localhost -K "$work/keys" -d "$work/$name" -k \
            -c /bin/true "$@" "ZYBRA test $name $$" >"$work/$name.log" 2>&1 </dev/null &
        local pid=$!
        cleanups+=("stop $pid")
        for _ in $(seq 100); do
            idle "ipp://localhost:$eve_port/ipp/print" && return 0
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    fail "$name: ippeveprinter did not start: $(tail -3 "$work/$name.log")"
}
mkdir -p "$work/keys"

# (a) A PCL printer gets the page as it is.
start_eve pcl -f application/vnd.hp-PCL
pcl="ipp://localhost:$eve_port/ipp/print"
run pcl 'x\r' "$pcl" 1993
expect_has "$work/pcl.out" "All done!" "pcl"
cmp -s "$work"/pcl/*-zybra_1993.pcl "$work/reference.pcl" ||
    fail "pcl: the page arrives byte for byte, as job 'ZYBRA 1993'"
run pcl_declined 'xn' "$pcl" 1993
expect_eq "$(ls "$work/pcl" | grep -c '\.pcl$')" 1 "pcl: a declined run sends no job"

# ipps: the same printer through TLS. Its certificate is taken on first use, whatever name it
# bears, and kept for that host and port; another one there later ends the run at open, naming
# the file to remove once the printer is known to have been reset.
wait_idle "$pcl"
eve_tls=${pcl#ipp://}
eve_tls=${eve_tls%/ipp/print}
trusted="$HOME/.local/state/zybra/trust/$eve_tls.pem"
run ipps 'x\r' "ipps://$eve_tls/ipp/print" 1993
expect_has "$work/ipps.out" "All done!" "ipps"
expect_eq "$(ls "$work/pcl" | grep -c '\.pcl$')" 2 "ipps: the job arrives"
grep -q "BEGIN CERTIFICATE" "$trusted" || fail "ipps: the certificate is kept in $trusted"
wait_idle "$pcl"
run ipps_again 'x\r' "ipps://$eve_tls/ipp/print" 1993
expect_has "$work/ipps_again.out" "All done!" "ipps: the kept certificate"
# The kept certificate changed in one byte of its middle, its length the same: the printer's is
# no longer the one kept, byte for byte.
cp "$trusted" "$work/kept.pem"
middle=$(($(wc -c <"$trusted") / 2))
byte=$(head -c $((middle + 1)) "$trusted" | tail -c 1)
{ head -c "$middle" "$work/kept.pem"; [ "$byte" == A ] && printf B || printf A
  tail -c +$((middle + 2)) "$work/kept.pem"; } >"$trusted"
expect_eq "$(wc -c <"$trusted")" "$(wc -c <"$work/kept.pem")" "ipps: the changed certificate's length"
cmp -s "$trusted" "$work/kept.pem" && fail "ipps: the kept certificate is changed"
run ipps_same_length 'x1993\r\r' "ipps://$eve_tls/ipp/print"
refused ipps_same_length 70
report_has "$work/ipps_same_length.out" "not the one it showed before" "ipps: a certificate of the same length"
cp "$work/kept.pem" "$trusted"
# Another certificate for the same host and port, planted as the kept one: as a printer reset, or
# one in its place, would show.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout "$work/planted.key" \
    -out "$trusted" 2>/dev/null || fail "openssl could not make a certificate"
cp "$trusted" "$work/planted.pem"
run ipps_changed 'x1993\r\r' "ipps://$eve_tls/ipp/print"
refused ipps_changed 70
report_has "$work/ipps_changed.out" "not the one it showed before" "ipps: a changed certificate"
report_has "$work/ipps_changed.out" "remove $trusted" "ipps: the file to remove is named"
expect_lacks "$work/ipps_changed.out" "Enter year" "ipps: a changed certificate, before the prompt"
cmp -s "$trusted" "$work/planted.pem" || fail "ipps: a refused certificate is not kept"
rm "$trusted"
wait_idle "$pcl"
run ipps_reset 'x\r' "ipps://$eve_tls/ipp/print" 1993
expect_has "$work/ipps_reset.out" "All done!" "ipps: trusted anew once the file is removed"

# (b) A printer of PDF and PWG raster gets a PDF, on its Letter paper; where the paper setting
# names one, on that, as the job's media too.
start_eve pdf -f application/pdf,image/pwg-raster
pdf="ipp://localhost:$eve_port/ipp/print"
run pdf 'x\r' "$pdf" 1993
expect_has "$work/pdf.out" "All done!" "pdf"
expect_eq "$(pdfinfo "$work"/pdf/*-zybra_1993.pdf | awk '/^Pages:/ {print $2}')" 1 "pdf: one page"
pdfinfo "$work"/pdf/*-zybra_1993.pdf | grep -q "Page size: *612 x 792 pts" ||
    fail "pdf: the printer's Letter paper"
wait_idle "$pdf"
rm "$work"/pdf/*-zybra_1993.pdf
ZYBRA_PAPER=a4 run pdf_a4 'x\r' "$pdf" 1993
expect_has "$work/pdf_a4.out" "All done!" "pdf, ZYBRA_PAPER=a4"
pdfinfo "$work"/pdf/*-zybra_1993.pdf | grep -q "Page size: *595.* x 841.* pts" ||
    fail "pdf, ZYBRA_PAPER=a4: the page is drawn on A4: $(pdfinfo "$work"/pdf/*-zybra_1993.pdf | grep size)"
# What the drawn page needs is checked at open, before the year is asked, as pdf: checks it.
ZYBRA_PAPER=b5 run pdf_b5 'x1993\r\r' "$pdf"
expect_eq "$(cat "$work/pdf_b5.status")" 5 "pdf printer, ZYBRA_PAPER=b5: exit status"
expect_lacks "$work/pdf_b5.out" "Enter year" "pdf printer, ZYBRA_PAPER=b5: before the year prompt"
# The page comes back from zybra-render through a pipe, whatever TMPDIR says.
wait_idle "$pdf"
TMPDIR=$work/none run pdf_tmp 'x\r' "$pdf" 1993
expect_has "$work/pdf_tmp.out" "All done!" "pdf printer, no temporary folder"

# (c) A PWG raster printer gets the renderer's page at 300 dpi (of 300 and 600), on its Letter.
start_eve pwg -f image/pwg-raster
run pwg 'x\r' "ipp://localhost:$eve_port/ipp/print" 1993
expect_has "$work/pwg.out" "All done!" "pwg"
"$render" "$work/reference.pcl" "pwg:$work/letter-300.pwg" paper=letter dpi=300
ZYBRA_PAPER=letter run letter_png 'x\r' "png:$work/letter.png" 1993
received=$(ls "$work"/pwg/*-zybra_1993.pwg)
"$compare" "$work/letter-300.pwg" "$received" --pixels >"$work/pwg.pixels" ||
    fail "pwg: the renderer's pixels: $(cat "$work/pwg.pixels")"
"$compare" "$work/letter.png" "$received" >"$work/pwg.lines" ||
    fail "pwg: box lines where the png: route draws them: $(cat "$work/pwg.lines")"
expect_has "$work/pwg.lines" "raster: 300x300 dpi, 2550x3300 pixels, media na_letter_8.5x11in" "pwg: header"

# (d) One that lists 150 and 600 dpi and A4 gets 600 dpi on A4.
cat >"$work/a4-600.conf" <<'CONF'
ATTR keyword media-default iso_a4_210x297mm
ATTR resolution pwg-raster-document-resolution-supported 150dpi,600dpi
CONF
start_eve a4 -a "$work/a4-600.conf"
run a4 'x\r' "ipp://localhost:$eve_port/ipp/print" 1993
expect_has "$work/a4.out" "All done!" "a4"
"$render" "$work/reference.pcl" "pwg:$work/a4-600.pwg" paper=a4 dpi=600
received=$(ls "$work"/a4/*-zybra_1993.pwg)
"$compare" "$work/a4-600.pwg" "$received" --pixels >"$work/a4.pixels" ||
    fail "a4: the renderer's pixels: $(cat "$work/a4.pixels")"
# CUPS's own A4 at 600 dpi, rounded from 210x297 mm.
expect_has "$work/a4.pixels" "raster: 600x600 dpi, 4961x7016 pixels, media iso_a4_210x297mm" "a4: header"

# A driverless queue of a private cupsd, made from what the PDF printer says: the queue takes the
# page as a PDF, and the printer gets the job.
start_cupsd "$work/cups"
lpadmin -p everywhere -E -v "$pdf" -m everywhere 2>/dev/null || fail "lpadmin -m everywhere failed"
wait_idle "$pdf"
run driverless 'x\r' "cups:everywhere" 1993
expect_has "$work/driverless.out" "All done!" "driverless queue"
wait_for_no_jobs everywhere
expect_eq "$(lpstat -W completed -o everywhere | wc -l)" 1 "driverless queue: the job completed"
expect_eq "$(ls "$work/pdf" | grep -cv '\.prn$')" 3 "driverless queue: the printer got the job"

finish "ipp routes"
