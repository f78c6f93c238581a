#!/usr/bin/env bash
# Checks the Debian package that `cpack -G DEB` wrote into a build folder:
# its control fields and maintainer scripts, that it holds exactly the
# programs, the systemd unit naming the installed trvlsc, the desktop entry,
# the icon and the manual pages (no test, benchmark or fuzz program, no
# library or header), that the manual pages format without warnings, and
# that the unpacked programs run.
# Then installs the build by hand under another prefix, whose unit must name
# that prefix's programs.
#
#   bash tests/package/check_deb.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_deb.sh BUILD_DIR}
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debs=("$build"/trevalo_"$version"_*.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "check_deb: no trevalo_${version}_*.deb in $build (run cpack -G DEB there)" >&2
  exit 1
fi
deb=${debs[0]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "check_deb: $*" >&2; failures=$((failures + 1)); }

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trevalo ] || fail "Package is '$(field Package)', not trevalo"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
case "$(field Depends)" in
  *libc6*) ;;
  *) fail "Depends does not name the libraries the programs link: '$(field Depends)'" ;;
esac
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the control part"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
  if [ ! -f "$scratch/control/$script" ]; then
    fail "no $script"
  elif [ "$(stat -c %a "$scratch/control/$script")" != 755 ] || ! sh -n "$scratch/control/$script"; then
    fail "$script is not a runnable shell script"
  fi
done

# Contents: exactly these files, so that anything else installed by mistake
# (a test program, a static library, a header) is caught.
expected="./usr/bin/trevalo
./usr/bin/trevalo-window
./usr/bin/trvlmon
./usr/bin/trvlsc
./usr/lib/systemd/system/trevalo-services.service
./usr/share/applications/trevalo.desktop
./usr/share/icons/hicolor/scalable/apps/trevalo.svg
./usr/share/man/man1/trevalo-window.1.gz
./usr/share/man/man1/trevalo.1.gz
./usr/share/man/man8/trvlmon.8.gz
./usr/share/man/man8/trvlsc.8.gz"
dpkg-deb -c "$deb" >"$scratch/contents"
actual=$(awk '$1 !~ /^d/ { print $6 }' "$scratch/contents" | sort)
missing=$(comm -23 <(echo "$expected" | sort) <(echo "$actual"))
extra=$(comm -13 <(echo "$expected" | sort) <(echo "$actual"))
[ -z "$missing" ] || fail "missing from the package:"$'\n'"$missing"
[ -z "$extra" ] || fail "not expected in the package:"$'\n'"$extra"
while read -r mode owner _ _ _ path; do
  case "$path" in
    */) continue ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] && [ "$owner" = root/root ] || fail "$path is $mode $owner, not $want root/root"
done <"$scratch/contents"

# Unpacked: the unit names the packaged trvlsc, the programs run.
root="$scratch/root"
dpkg -x "$deb" "$root"
unit="$root/usr/lib/systemd/system/trevalo-services.service"
if [ -f "$unit" ]; then
  grep -qx 'ExecStart=/usr/bin/trvlsc boot' "$unit" || fail "the unit does not start /usr/bin/trvlsc boot"
  grep -qx 'ExecStop=/usr/bin/trvlsc shutdown' "$unit" || fail "the unit does not stop with /usr/bin/trvlsc shutdown"
  ! grep -n /usr/local "$unit" >&2 || fail "the packaged unit still names /usr/local"
fi
for program in trevalo trvlsc; do
  out=$("$root/usr/bin/$program" --help 2>&1) || fail "$program --help failed: $out"
  case "$out" in
    "usage: $program "*) ;;
    *) fail "$program --help printed: $out" ;;
  esac
done

# Manual pages: each formats without a warning, where groff is installed.
if command -v groff >/dev/null; then
  for page in "$root"/usr/share/man/man*/*.gz; do
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || true
    [ -z "$warnings" ] || fail "${page#"$root"}:"$'\n'"$warnings"
  done
else
  echo "check_deb: groff not installed, manual pages not linted" >&2
fi

# An install by hand under another prefix writes that prefix into the unit.
cmake --install "$build" --prefix "$scratch/hand" >/dev/null
unit="$scratch/hand/lib/systemd/system/trevalo-services.service"
grep -qx "ExecStart=$scratch/hand/bin/trvlsc boot" "$unit" ||
  fail "an install under $scratch/hand does not start its own trvlsc"

if [ "$failures" -gt 0 ]; then
  echo "check_deb: $deb: $failures problem(s)" >&2
  exit 1
fi
echo "check_deb: $deb: $(echo "$actual" | wc -l) files as expected"
