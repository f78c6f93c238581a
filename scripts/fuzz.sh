#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for SECONDS
# (default 30) on a scratch copy of its seed corpus (fuzz/corpus/<target>/ is
# never written to). Fails when a target finds a crash; the crashing input is
# left in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Long runs: give hours as seconds, and more jobs if cores are free, e.g.
#   scripts/fuzz.sh 14400                       # four hours per target
#   FUZZ_JOBS=2 scripts/fuzz.sh 28800 channel_lines
# The scratch corpus in build-fuzz/corpus/<target>/ grows between runs and is
# reused by the next run; delete it to start from the seeds again.
#
# A new target: write fuzz/fuzz_<name>.cpp, add one line
# "trevalo_fuzz(<name> <modules>)" to fuzz/CMakeLists.txt and put a few seed
# files in fuzz/corpus/<name>/.
set -euo pipefail
seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=${FUZZ_JOBS:-1}

# Debian 12: clang 14 with its runtime (libclang-rt-14-dev holds libFuzzer
# and the sanitizer runtimes), plus the project's own build dependencies.
"$root/scripts/deps.sh" clang libclang-rt-14-dev

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVALO_FUZZ=ON -DTREVALO_SANITIZE=ON \
  -DTREVALO_TESTS=OFF -DTREVALO_BENCH=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^trevalo_fuzz(\([a-z0-9_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  echo "== fuzz_$t for ${seconds}s"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  if ! (cd "$build" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" "${parallel[@]}" \
       -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$build/fuzz_$t.log" 2>&1); then
    echo "fuzz_$t FAILED: see $build/fuzz_$t.log and $findings/"
    tail -30 "$build/fuzz_$t.log"
    failed+=("$t")
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/fuzz_$t.log" | tail -2 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashes found in: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a crash"
