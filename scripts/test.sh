#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test twice: in the
# normal build and in the AddressSanitizer/UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
status=0
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") || status=1
}
run_suite build
run_suite build-asan -DTREVALO_SANITIZE=ON -DTREVALO_BENCH=OFF
exit $status
