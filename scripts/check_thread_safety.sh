#!/usr/bin/env bash
# Checks that clang's thread-safety analysis sees the project's locks: the
# correct locking of tests/thread_safety/lock_misuse.cpp compiles, and each
# of its misuses fails to compile. Needs clang++.
set -euo pipefail
cd "$(dirname "$0")/.."
src=tests/thread_safety/lock_misuse.cpp
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror=thread-safety -Isrc)
status=0
if ! clang++ "${flags[@]}" -DMISUSE=0 "$src"; then
  echo "check_thread_safety: correct locking does not compile" >&2
  status=1
fi
for misuse in 1 2 3 4 5 6 7 8 9 10; do
  if out=$(clang++ "${flags[@]}" -DMISUSE=$misuse "$src" 2>&1); then
    echo "check_thread_safety: misuse $misuse compiles; the analysis does not see it" >&2
    status=1
  elif ! grep -q -- '-Wthread-safety' <<<"$out"; then
    echo "check_thread_safety: misuse $misuse fails for another reason:" >&2
    echo "$out" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_thread_safety: the analysis catches every misuse"
exit $status
