#!/usr/bin/env bash
# The install: into a staging directory with every file in its place, a desktop entry that passes
# desktop-file-validate, icons of the sizes their folders say, a Debian package holding the same
# files with its dependencies found by dpkg-shlibdeps, and the installed harness starting on the
# installed simulator (and through the installed tracer) from the staging tree.
# Usage: Install.sh path/to/build/dir path/to/cpack   (run under scripts/desktop.sh)
set -euo pipefail
build=$(realpath "$1")
cpack=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xdrive.sh
source "$here/../scripts/xdrive.sh"

# Left behind only when a step fails, for a look at what was installed.
stage=$(mktemp -d "${TMPDIR:-/tmp}/varnik-stage-XXXXXX")
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >"$stage/install.log" ||
  fail "cmake --install failed: $(cat "$stage/install.log")"
root=$stage/root

# The pkg-config file goes in this architecture's folder.
multiarch=$(gcc -print-multiarch)
expected="usr/bin/capture-plot
usr/bin/varnik-check
usr/bin/varnik-dll-test
usr/bin/varnik-scenario
usr/bin/varnik-sim
usr/bin/varnik-trace
usr/include/varnik-dll-test/framework/WinDefs.h
usr/include/varnik-dll-test/framework/devnotify/DevNotify.h
usr/include/varnik-dll-test/instrument/InstrumentLibrary.h
usr/lib/varnik-dll-test/libharness_devnotify.so
usr/lib/varnik-dll-test/libvarnik_t417.so
usr/lib/varnik-dll-test/trace/libvarnik_t417.so
usr/lib/$multiarch/pkgconfig/varnik-dll-test.pc
usr/share/applications/varnik-dll-test.desktop
usr/share/doc/varnik-dll-test/changelog.gz
usr/share/doc/varnik-dll-test/copyright
usr/share/doc/varnik-dll-test/examples/ExampleInstrument.c
usr/share/icons/hicolor/16x16/apps/varnik-dll-test.png
usr/share/icons/hicolor/32x32/apps/varnik-dll-test.png
usr/share/icons/hicolor/scalable/apps/varnik-dll-test.svg
usr/share/man/man1/capture-plot.1.gz
usr/share/man/man1/varnik-check.1.gz
usr/share/man/man1/varnik-dll-test.1.gz
usr/share/man/man1/varnik-scenario.1.gz
usr/share/man/man1/varnik-sim.1.gz
usr/share/man/man1/varnik-trace.1.gz"
expected=$(LC_ALL=C sort <<<"$expected")
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed") || true)"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q '^\.SH NAME' || fail "$page is not a manual page"
done

desktop-file-validate "$root/usr/share/applications/varnik-dll-test.desktop" ||
  fail "the desktop entry does not validate"
grep -qx "Exec=varnik-dll-test" "$root/usr/share/applications/varnik-dll-test.desktop" ||
  fail "the desktop entry does not start the harness"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'; }
for size in 16x16 32x32; do
  icon=$root/usr/share/icons/hicolor/$size/apps/varnik-dll-test.png
  [ "$(od -An -c -j1 -N3 "$icon" | tr -d ' ')" = PNG ] || fail "$size icon is not a PNG"
  [ "$(png_size "$icon")" = "$size" ] || fail "$size icon is $(png_size "$icon")"
done
grep -q '<svg xmlns="http://www.w3.org/2000/svg"' "$root/usr/share/icons/hicolor/scalable/apps/varnik-dll-test.svg" ||
  fail "the scalable icon is not SVG"

# The programs find the package's libraries through their run path alone.
exe=$root/usr/bin/varnik-dll-test
loaded=$(env -u LD_LIBRARY_PATH ldd "$exe")
grep -q "libvarnik_t417.so => $root/usr/bin/../lib/varnik-dll-test/libvarnik_t417.so" <<<"$loaded" ||
  fail "the installed harness does not find the installed simulator: $(grep varnik <<<"$loaded")"
# ... and LD_LIBRARY_PATH still comes first.
loaded=$(LD_LIBRARY_PATH="$root/usr/lib/varnik-dll-test/trace" ldd "$exe")
grep -q "libvarnik_t417.so => $root/usr/lib/varnik-dll-test/trace/libvarnik_t417.so" <<<"$loaded" ||
  fail "LD_LIBRARY_PATH does not come first: $(grep varnik <<<"$loaded")"

# The package, built under the strictest umask: the same files, its directories all 0755, and
# dependencies from the binaries.
(umask 077 && "$cpack" -G DEB -B "$stage/package" --config "$build/CPackConfig.cmake" >"$stage/cpack.log" 2>&1) ||
  fail "cpack failed: $(tail -5 "$stage/cpack.log")"
deb=$(ls "$stage"/package/varnik-dll-test_1.0.0.1_*.deb) || fail "no package: $(tail -5 "$stage/cpack.log")"
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)
[ "$packaged" = "$expected" ] || fail "the package's files differ:
$(diff <(echo "$expected") <(echo "$packaged") || true)"
odd_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1, $6 }')
[ -z "$odd_dirs" ] || fail "the package's directories are not all 0755: $odd_dirs"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')" = "./ ./control ./md5sums " ] ||
  fail "the package has maintainer scripts: $(dpkg-deb --ctrl-tarfile "$deb" | tar -t)"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Harness developers <harness-developers@varnik-dll-test.invalid>" ] ||
  fail "maintainer: $(dpkg-deb -f "$deb" Maintainer)"
said=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$said" ] || fail "lintian: $said"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6gui6 libqt6svg6 libudev1 zlib1g; do
  grep -q "\b$lib (>= " <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: varnik-dll-test Version: 1.0.0.1 " ] ||
  fail "package name or version: $(dpkg-deb -f "$deb" Package Version)"

# The installed harness on the installed simulator, driven by the installed scenario runner
# (which finds the harness, the simulator and the tracer beside it); then once more traced.
runner=$root/usr/bin/varnik-scenario
unset LD_LIBRARY_PATH
run_scenario "$here/scenarios/connect-and-end.scn"
rm -rf "$folder"
run_scenario --trace "$here/scenarios/connect-and-end.scn"
grep -q "^# trace of $root/usr/lib/varnik-dll-test/libvarnik_t417.so in process" "$folder/calls.log" ||
  fail "not traced on the installed simulator: $(head -1 "$folder/calls.log")"
grep -q "USB_Open(window=0x[0-9a-f]*, reserved=0) = 1" "$folder/calls.log" ||
  fail "no traced open: $(cat "$folder/calls.log")"
rm -rf "$folder"

# The installed capture-plot draws without a display.
printf 'Time(us)\tCH1(V)\r\n0.000\t0.077\r\n0.010\t-0.077\r\n' >"$stage/c.txt"
env -u DISPLAY "$root/usr/bin/capture-plot" "$stage/c.txt" >/dev/null || fail "capture-plot failed"
[ "$(png_size "$stage/c.txt.png")" = 1000x600 ] || fail "the installed capture-plot drew no picture"
# The installed checker finds the installed simulator by itself, pulls it out and plugs it in
# with the installed varnik-sim, and it passes.
env -u DISPLAY "$root/usr/bin/varnik-check" --cycles 10 >"$stage/check.txt" 2>&1 ||
  fail "the installed varnik-check failed on the installed simulator: $(cat "$stage/check.txt")"
grep -q "0 failed" "$stage/check.txt" || fail "varnik-check: $(cat "$stage/check.txt")"
grep -q "^removal  *USB_Open.replug  *pass" "$stage/check.txt" ||
  fail "varnik-check did not plug the simulator in again: $(cat "$stage/check.txt")"
# A vendor's library built from the installed kit alone (the headers and the pkg-config file,
# nothing of the tree), and held by the installed checker to the contract, bench included.
kit=$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs varnik-dll-test) ||
  fail "pkg-config does not find the installed kit"
mkdir "$stage/vendor"
# shellcheck disable=SC2086  # the flags are words
cc -shared -fPIC -Wall -Wextra -Werror -o "$stage/vendor/libvarnik_t417.so" \
  "$root/usr/share/doc/varnik-dll-test/examples/ExampleInstrument.c" $kit -pthread 2>"$stage/cc.log" ||
  fail "the example does not build from the installed kit ($kit): $(cat "$stage/cc.log")"
bench=$stage/unplugged
env -u DISPLAY VARNIK_EXAMPLE_BENCH="$bench" "$root/usr/bin/varnik-check" --cycles 10 \
  --unplug-command "touch '$bench'" --plug-command "rm -f '$bench'" "$stage/vendor" >"$stage/vendor.txt" 2>&1 ||
  fail "the installed varnik-check failed the example built from the kit: $(cat "$stage/vendor.txt")"
grep -q " 0 failed, 0 skipped$" "$stage/vendor.txt" || fail "varnik-check: $(cat "$stage/vendor.txt")"
rm -rf "$stage"
echo "1 passed, 0 failed"
