#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every unit test three
# times: in the normal build, in the AddressSanitizer/UndefinedBehaviorSanitizer
# build and in the ThreadSanitizer build. First, the libraries and programs
# are compiled with clang's thread-safety analysis, whose warnings are
# errors there (compiled only, in build-tsa). After the normal build, the
# end-to-end cases run its program against real protocol servers, which
# tests/e2e/e2e.sh starts and always stops, and the Debian package is built
# from it and checked (tests/package/check_deb.sh). Last, every fuzz target
# runs for 30 seconds.
#
# Every build option the tests depend on is set here: a folder configured
# before by scripts/run.sh (tests off) must not turn the tests off silently.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh ccache
jobs=$(nproc)
# Four builds of the same sources: ccache makes the later ones, and a clean
# clone's builds after an earlier run, mostly cache hits. Paths are hashed
# relative to this checkout so that a clone elsewhere hits the same entries.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
status=0
bash scripts/check_layers.sh || status=1
# A field used without the lock that guards it fails this build. ccache,
# when present, keeps the second compiler cheap.
bash scripts/deps.sh clang
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-tsa -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DTREVALO_THREAD_SAFETY=ON -DTREVALO_TESTS=OFF -DTREVALO_BENCH=OFF -DTREVALO_GUI=ON >/dev/null
cmake --build build-tsa -j"$jobs" || status=1
bash scripts/check_thread_safety.sh || status=1
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$jobs") || status=1
}
run_suite build -DTREVALO_TESTS=ON -DTREVALO_BENCH=ON -DTREVALO_SANITIZE=OFF -DTREVALO_TSAN=OFF
bash tests/e2e/e2e.sh build/src/ui/console/trevalo || status=1
# The package must hold the programs, the unit, the desktop entry, the icon
# and the manual pages, and none of the tests or benchmarks built beside them.
if (cd build && cpack -G DEB); then
  bash tests/package/check_deb.sh build || status=1
else
  status=1
fi
run_suite build-asan -DTREVALO_TESTS=ON -DTREVALO_BENCH=OFF -DTREVALO_SANITIZE=ON -DTREVALO_TSAN=OFF
run_suite build-tsan -DTREVALO_TESTS=ON -DTREVALO_BENCH=OFF -DTREVALO_SANITIZE=OFF -DTREVALO_TSAN=ON
bash scripts/fuzz.sh 30 || status=1
exit $status
