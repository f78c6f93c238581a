#!/usr/bin/env bash
# The close box under a real X server: with a system tray (trayer) the window
# hides to the tray icon; without one it is minimised and stays reachable.
#   tray.sh WINDOW_TESTS
set -euo pipefail
tests=$(readlink -f -- "$1")
run() {  # with|without
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    if [ "$1" = with ]; then
      trayer --edge top --align right --widthtype pixel --width 64 --height 24 &
      tray=$!
      for _ in $(seq 50); do
        xdotool search --class trayer >/dev/null 2>&1 && break
        sleep 0.1
      done
      sleep 0.5
    fi
    QT_QPA_PLATFORM=xcb TREVALO_TRAY_TEST=$1 "$2"
    status=$?
    [ -n "${tray:-}" ] && kill "$tray" 2>/dev/null
    exit $status' _ "$1" "$tests"
}
status=0
run with || status=1
run without || status=1
exit $status
