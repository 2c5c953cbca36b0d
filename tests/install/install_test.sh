#!/usr/bin/env bash
# install_test.sh BUILD_DIR RES_DIR: installs BUILD_DIR to a temporary prefix and runs it from /.
set -uo pipefail
BUILD="$1"
RES="$2"
unset RIDEDECK_RES
PREFIX="$(mktemp -d)"
trap 'rm -rf "$PREFIX"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$BUILD" --prefix "$PREFIX" >"$PREFIX/install.log" 2>&1; then
  cat "$PREFIX/install.log"; echo "FAIL: cmake --install"; exit 1
fi

for f in bin/ridedeck share/ridedeck/CarScene_EN.csb share/ridedeck/CarScene_CH_KDC.csb \
         share/ridedeck/gameStringEN.xml share/ridedeck/gameStringCN.xml \
         share/applications/ridedeck.desktop share/icons/hicolor/scalable/apps/ridedeck.svg \
         share/doc/ridedeck/README.md share/doc/ridedeck/driver.md; do
  [ -f "$PREFIX/$f" ] || fail "$f is not installed"
done
[ -x "$PREFIX/bin/ridedeck" ] || fail "bin/ridedeck is not executable"
# Every image the app may read ships, wherever under res/ it lives; the sources of the content do not.
while IFS= read -r png; do
  [ -f "$PREFIX/share/ridedeck/${png#"$RES"/}" ] || fail "${png#"$RES"/} is not installed"
done < <(find "$RES" -name '*.png')
for src in scene scenegen art CMakeLists.txt README.md; do
  [ ! -e "$PREFIX/share/ridedeck/$src" ] || fail "share/ridedeck/$src is a source, not content"
done
grep -q '^Exec=ridedeck' "$PREFIX/share/applications/ridedeck.desktop" || fail "the desktop entry does not start ridedeck"

# From /, with the installed tree's content.
out="$(cd / && "$PREFIX/bin/ridedeck" --headless --run-for 0.5 --data-dir "$PREFIX/data" 2>&1)"
code=$?
[ "$code" -eq 0 ] || fail "run from / exited $code"
grep -qF "desktop: resources in $PREFIX/share/ridedeck/" <<<"$out" || fail "the content was not found in $PREFIX/share/ridedeck"
! grep -q "can't find" <<<"$out" || fail "a resource was missing: $(grep -m3 "can't find" <<<"$out")"
grep -q "ran 0.50 s of simulated time (30 frames)" <<<"$out" || fail "the run did not take its half second"

# Without its content: one clear error that names where it looked, and exit code 2.
rm -rf "$PREFIX/share/ridedeck"
out2="$(cd / && "$PREFIX/bin/ridedeck" --headless --run-for 0.5 --data-dir "$PREFIX/data" 2>&1)"
code=$?
[ "$code" -eq 2 ] || fail "without share/ridedeck the exit code is $code, not 2"
grep -qF "can't find the app's resources" <<<"$out2" || fail "no message about the missing resources"
grep -qF "$PREFIX/share/ridedeck/" <<<"$out2" || fail "the message does not name $PREFIX/share/ridedeck/"
[ "$(wc -l <<<"$out2")" -eq 1 ] || fail "more than one line of output: $out2"

if [ "$failures" -ne 0 ]; then
  echo "--- first run:"; echo "$out"; echo "--- run without share/ridedeck:"; echo "$out2"
  exit 1
fi
echo "install test: passed ($PREFIX)"
