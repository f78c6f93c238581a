#!/usr/bin/env bash
# End-to-end tests: the real trevalo program against real protocol servers.
#
#   e2e.sh TREVALO   start the servers (servers.sh), run every case against the
#                    program TREVALO, stop the servers again (also when a case
#                    fails or the run is interrupted), and print one line per
#                    case and "N passed, N failed"; exit 1 when a case failed
#
#   TREVALO_E2E_ENV=FILE  use servers that are already up (the env file that
#                         "servers.sh start" printed); they are left running
#   TREVALO_E2E_CASES=RE  run only the cases whose names match the regex
#   TREVALO_E2E_KEEP=1    keep the cases' folders also when every case passed
#
# Every case builds a fresh home folder with trevalo.ini and trevalo.dat, runs
# "trevalo --run ID" (or a short "trevalo --headless" session) with a time
# limit, and checks the exit status, the per-test log, the printed lines, the
# summary records and what arrived at the servers. Cases run one after the
# other: they share one mailbox, and only one OpenSMTPD can run per machine.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/e2e/e2e_lib.sh
source "$here/e2e_lib.sh"
# shellcheck source=tests/e2e/e2e_cases.sh
source "$here/e2e_cases.sh"

[ $# -eq 1 ] || { printf 'usage: %s TREVALO\n' "$0" >&2; exit 2; }
TREVALO=$(readlink -f -- "$1")
[ -x "$TREVALO" ] || { printf 'e2e: %s is not an executable program\n' "$1" >&2; exit 2; }

WORK=$(mktemp -d /tmp/trevalo-e2e-cases.XXXXXX)
chmod 755 "$WORK"
own_servers=0
cleanup() {
  stop_headless
  if [ $own_servers -eq 1 ]; then bash "$here/servers.sh" stop || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # so that the EXIT trap runs then too

t0=$SECONDS
if [ -n "${TREVALO_E2E_ENV:-}" ]; then
  env_file=$TREVALO_E2E_ENV
else
  [ "$(id -u)" -eq 0 ] || { printf 'e2e: must run as root: servers.sh installs and starts the servers\n' >&2; exit 1; }
  own_servers=1
  env_file=$(bash "$here/servers.sh" start) || { printf 'e2e: the servers did not start\n' >&2; exit 1; }
fi
# shellcheck disable=SC1090
source "$env_file"
printf 'e2e: servers ready after %d s; cases in %s\n' $((SECONDS - t0)) "$WORK"

for c in "${E2E_CASES[@]}"; do
  [[ $c =~ ${TREVALO_E2E_CASES:-.} ]] || continue
  run_case "$c"
done

printf 'e2e: %d passed, %d failed (%d s)\n' "$PASSED" "$FAILED" $((SECONDS - t0))
if [ "$FAILED" -eq 0 ] && [ "${TREVALO_E2E_KEEP:-0}" != 1 ]; then
  rm -rf -- "$WORK"
else
  printf 'e2e: the home folders of the cases are kept in %s\n' "$WORK"
fi
[ "$FAILED" -eq 0 ]
