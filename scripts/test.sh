#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test twice: in the
# normal build and in the AddressSanitizer/UndefinedBehaviorSanitizer build.
# Between the two, the end-to-end cases run the normal build's program against
# real protocol servers, which tests/e2e/e2e.sh starts and always stops.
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
bash tests/e2e/e2e.sh build/src/ui/trevalo || status=1
run_suite build-asan -DTREVALO_SANITIZE=ON -DTREVALO_BENCH=OFF
exit $status
