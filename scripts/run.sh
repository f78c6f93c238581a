#!/usr/bin/env bash
# Installs what Trevalo needs, builds it and starts the monitor.
# Extra arguments are passed to trevalo (for example -conf=PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DTREVALO_TESTS=OFF -DTREVALO_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target trevalo trevalo-window
exec ./build/src/ui/console/trevalo "$@"
