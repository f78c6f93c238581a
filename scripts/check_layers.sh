#!/usr/bin/env bash
# Checks that each module includes only the modules it may build on, so an
# arrow between modules that nobody declared fails the test command. The
# linker cannot see this for static libraries: their private dependencies
# still reach every program that links them.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [lib]="lib"
  [settings]="lib settings"
  [summary]="lib summary"
  [script]="lib script"
  [channel]="lib channel"
  [ping]="lib ping"
  [engine]="lib settings summary script channel ping engine"
  [metrics]="lib settings summary script engine metrics"
  [ui/shared]="lib settings summary script engine service metrics ui/shared"
  [ui/console]="lib settings summary script engine ui/shared ui/console"
  [ui/window]="lib settings summary script engine ui/shared ui/window"
  [service]="lib service"
  [monitor]="lib service monitor"
)
status=0
# A module is a folder of src/ (lib) or of one of its folders (ui/console)
# that holds sources of its own; it may include the modules its entry names,
# each by its path ("ui/window/frm_main.h" is of ui/window).
for dir in src/*/ src/*/*/; do
  [ -n "$(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ] || continue
  module=${dir#src/}
  module=${module%/}
  ok=${allowed[$module]:-}
  if [ -z "$ok" ]; then
    echo "check_layers: module $module has no entry; add one" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    used=${include%/*}
    case " $ok " in
      *" $used "*) ;;
      *) echo "check_layers: $file:$line: $module may not include $include" >&2; status=1 ;;
    esac
  done < <(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
             xargs -0 grep -HnoE '^#include "[a-z_]+/[^"]+"' | sed -E 's/#include "([^"]+)"/\1/')
done

# Front ends name tests by id: outside the engine (its tests, fuzz targets
# and benchmarks aside) only the engine's public headers may be included,
# never the test record, the list or the engine's locks.
public_engine="engine clock editing lifecycle requests screen snapshot sound test_types"
while IFS=: read -r file line include; do
  header=${include#engine/}
  header=${header%.h}
  case " $public_engine " in
    *" $header "*) ;;
    *) echo "check_layers: $file:$line: only the engine's public headers may be included here, not $include" >&2; status=1 ;;
  esac
done < <(grep -rnoE '^#include "engine/[^"]+"' src --include='*.cpp' --include='*.h' | grep -v '^src/engine/' |
         sed -E 's/#include "([^"]+)"/\1/')

[ $status -eq 0 ] && echo "check_layers: every module includes only what it builds on"
exit $status
