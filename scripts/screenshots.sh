#!/usr/bin/env bash
# Pictures of the window: starts the real main window and engine under Xvfb
# on a store with one test of every type (some passing against a local web
# server, one failing, one whose action ran, some disabled) and writes PNGs
# of the main window, each menu, the test popup, the tray menu, the About box,
# the test dialog on one test of each kind, each tab of the configure dialog,
# the action properties dialogs, the dependencies dialog and the log window
# into OUTDIR; then the main window, the test dialogs and the dialogs they
# open again, scaled by 1.5 into OUTDIR/scaled_1.5, at an 11-point font into
# OUTDIR/font_11pt and at a 14-point font into OUTDIR/font_14pt.
#
#   scripts/screenshots.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$(dirname "$0")/.."
bash scripts/deps.sh python3
cmake -S . -B build -DTREVALO_TESTS=ON -DTREVALO_GUI=ON >/dev/null
cmake --build build -j"$(nproc)" --target trevalo-screenshots

work=$(mktemp -d /tmp/trevalo-shots.XXXXXX)
web_pid=
cleanup() {
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/www"
printf 'Trevalo page\n' >"$work/www/index.html"

# Ports: one for the web server, one on which nothing listens.
read -r web_port dead_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
web_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $web_port), 1)" 2>/dev/null && break
  sleep 0.1
done

cat >"$work/trevalo.ini" <<INI
HOMEDIR=$work/home
DELAYSTART=0
COLOURFAILURE=1
HIGHLIGHTPERIOD=24
SORTBY=0
SORTDIR=1
INI
t() {  # id key enabled params...
  local id=$1 key=$2 enabled=$3 p
  shift 3
  printf '%%%s\t%s\t%s\t3600\tNone\t0\n' "$id" "$key" "$enabled" >>"$work/home/trevalo.dat"
  for p in "$@"; do printf '%s\n' "$p" >>"$work/home/trevalo.dat"; done
}
t 1 HTTP -1 "DESCRIPTION=Intranet web server" HOST=127.0.0.1 "PORT=$web_port" QUERY=/
t 2 HTTPSPEC -1 "DESCRIPTION=Intranet home page" HOST=127.0.0.1 "PORT=$web_port" QUERY=/index.html "LOOKFOR=Trevalo"
t 3 PING -1 "DESCRIPTION=Loopback ping" HOST=127.0.0.1
t 4 DISK -1 "DESCRIPTION=Root file system" DISK=c DISKMIN=1
t 5 RAW -1 "DESCRIPTION=Licence server" HOST=127.0.0.1 "PORT=$dead_port" "QUERY=STATUS\\r\\n" LOOKFOR=OK
t 6 SMTP -1 "DESCRIPTION=Mail relay" HOST=127.0.0.1 "PORT=$dead_port"
printf '@TOFRONT\t1\t1\t-3\t0\n' >>"$work/home/trevalo.dat"
t 7 ECHO 0 "DESCRIPTION=Echo service" HOST=127.0.0.1
t 8 FTP 0 "DESCRIPTION=File server" HOST=127.0.0.1
t 9 NNTP 0 "DESCRIPTION=News server" HOST=127.0.0.1
t 10 POP 0 "DESCRIPTION=Mailbox (POP)" HOST=127.0.0.1
t 11 IMAP 0 "DESCRIPTION=Mailbox (IMAP)" HOST=127.0.0.1
t 12 EMAILLOOP 0 "DESCRIPTION=Mail round trip" TO=probe@localhost FROM=trevalo@localhost SMTPHOST=127.0.0.1 POPHOST=127.0.0.1 POPUSER=probe
t 13 TELNET 0 "DESCRIPTION=Console server" HOST=127.0.0.1
# A user's script with two faults (line 3 and an IF left open), for the
# dialog's Check result.
t 14 SCRIPT 0 "DESCRIPTION=Queue server" HOST=127.0.0.1 "PORT=$dead_port" \
  "SCRIPT=# ask the queue for a pong\nIF CONNECT(%HOST%,%PORT%) THEN\n\tSNED(\"PING%crlf%\")\n\tREADLN()\n\tIF EQU(\"%0%\",\"+PONG\") THEN\n\t\tSUCCESS(\"pong\")\n\tENDIF\nFAILURE(\"no pong\")"

# Each run starts from the settings above: the column widths one run saves
# at its exit must not stand in for those of the next run's font.
ini() {
  cp "$work/trevalo.ini" "$work/$1.ini"
  printf '%s' "-conf=$work/$1.ini"
}
xvfb-run -a -s "-screen 0 1024x768x24" \
  build/tests/trevalo-screenshots "$out" "$(ini default)"
# The main window and the test dialogs again, scaled by 1.5 and at a
# 14-point font (on a screen large enough for them), and at an 11-point font.
QT_SCALE_FACTOR=1.5 xvfb-run -a -s "-screen 0 1600x1200x24" \
  build/tests/trevalo-screenshots "$out/scaled_1.5" -brief "$(ini scaled)"
xvfb-run -a -s "-screen 0 1024x768x24" \
  build/tests/trevalo-screenshots "$out/font_11pt" -brief -font=11 "$(ini font_11pt)"
xvfb-run -a -s "-screen 0 1600x1200x24" \
  build/tests/trevalo-screenshots "$out/font_14pt" -brief -font=14 "$(ini font_14pt)"
