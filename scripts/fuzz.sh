#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (the libraries carry the fuzzer's
# coverage instrumentation too), and runs each for SECONDS (default 30) on a
# scratch copy of its seed corpus (fuzz/corpus/<target>/ is never written
# to). Prints each target's executions and the coverage it reached (libFuzzer's
# final "cov:" edges and "ft:" features), so that a drop is seen. Fails when a
# target finds a crash; the crashing input is left in
# build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Long runs: give hours as seconds, and more jobs if cores are free, e.g.
#   scripts/fuzz.sh 1800                        # half an hour per target
#   FUZZ_JOBS=2 scripts/fuzz.sh 28800 channel_lines
# Runs of 600 seconds or more start at full input length (-len_control=0)
# instead of growing inputs slowly from the seeds. FUZZ_OPTS adds libFuzzer
# options of your own, e.g. FUZZ_OPTS="-max_len=16384".
# The targets' working files (the store and settings they save with a sync
# each time) live in a scratch folder on /dev/shm where there is one.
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
read -r -a extra <<<"${FUZZ_OPTS:-}"
[ "$seconds" -ge 600 ] && extra=(-len_control=0 "${extra[@]}")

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

# The targets make their working folders under TMPDIR.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/trevalo-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# "execs cov ft" of a finished run, from the logs of its jobs: executions
# summed, coverage the highest any job reached.
coverage() {
  local execs=0 cov=0 ft=0 log e c f
  for log in "$@"; do
    [ -f "$log" ] || continue
    e=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
    [ -n "$e" ] || e=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
    read -r c f < <(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" | tail -1) || true
    execs=$((execs + ${e:-0}))
    [ "${c:-0}" -gt "$cov" ] && cov=$c
    [ "${f:-0}" -gt "$ft" ] && ft=$f
  done
  echo "$execs $cov $ft"
}

failed=()
table=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  run=$build/run/$t
  rm -rf "$run"
  mkdir -p "$corpus" "$findings" "$run"
  cp -n "$root/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  echo "== fuzz_$t for ${seconds}s"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  status=0
  (cd "$run" && TMPDIR=$scratch "$build/fuzz/fuzz_$t" -max_total_time="$seconds" "${parallel[@]}" "${extra[@]}" \
     -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$build/fuzz_$t.log" 2>&1) || status=1
  # With several jobs each one logs to fuzz-<n>.log in the run folder.
  read -r execs cov ft < <(coverage "$build/fuzz_$t.log" "$run"/fuzz-*.log)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t FAILED: see $build/fuzz_$t.log and $findings/"
    tail -30 "$build/fuzz_$t.log"
    failed+=("$t")
    table+=("$(printf '%-16s %12s %8s %8s  CRASH' "$t" "$execs" "$cov" "$ft")")
  else
    table+=("$(printf '%-16s %12s %8s %8s' "$t" "$execs" "$cov" "$ft")")
    echo "fuzz_$t: $execs executions, cov: $cov ft: $ft"
  fi
done
echo
printf '%-16s %12s %8s %8s\n' target execs cov ft
printf '%s\n' "${table[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashes found in: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a crash"
