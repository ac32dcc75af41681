#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a package would, and checks what the install carries: the
# desktop entry (desktop-file-validate), the hicolor icons at their sizes, the licence and the notice;
# that the installed program answers --help and --version; and that it starts and loads the speech
# runtime it carries with the dependency cache and the build folder hidden from it (a private mount
# namespace covers both, for this program only).
#   install_check.sh BUILD_DIR DEPS_PREFIX ICON_SIZES...
set -euo pipefail
build="$1" deps="$2"
shift 2
work="$(mktemp -d)"
kivo_pid=""
cleanup() {
  [ -n "$kivo_pid" ] && kill -TERM "$kivo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install check: $*" >&2
  exit 1
}

prefix="$work/prefix"
# Stripped, as a package installs it: debugging information is most of the program's size.
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

desktop-file-validate "$prefix/share/applications/kivo.desktop" || fail "the desktop entry is not valid"
grep -qx 'Icon=kivo' "$prefix/share/applications/kivo.desktop" || fail "the desktop entry names no kivo icon"
grep -qx 'Exec=kivo' "$prefix/share/applications/kivo.desktop" || fail "the desktop entry does not start kivo"
for size in "$@"; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/kivo.png"
  [ -f "$png" ] || fail "no icon at ${size}x${size}"
  # The PNG signature, then the width and height of its header chunk.
  [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  [ $(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4)) -eq "$size" ] && [ $(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4)) -eq "$size" ] ||
    fail "$png is not ${size}x${size}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/kivo.svg" ] || fail "no scalable icon"
licence="$prefix/share/doc/kivo/LICENSE"
grep -q 'GPL-3.0-or-later' "$licence" || fail "the licence does not state GPL-3.0-or-later"
grep -q '^                    GNU GENERAL PUBLIC LICENSE$' "$licence" && grep -q 'END OF TERMS AND CONDITIONS' "$licence" ||
  fail "the licence lacks the full text of the GPL"
for lib in 'FFTW' 'libx264' 'sherpa-onnx' 'llama.cpp' 'OpenSSL' 'WebKitGTK'; do
  grep -q "$lib" "$prefix/share/doc/kivo/NOTICE" || fail "the notice does not list $lib"
done

kivo="$prefix/bin/kivo"
out="$("$kivo" --help)" || fail "kivo --help ended with $?"
[[ "$out" == "Usage: kivo [OPTION]..."* ]] || fail "kivo --help printed: $out"
for option in --headless --simulated-devices --help --version; do
  grep -q -- "  $option" <<<"$out" || fail "kivo --help does not list $option"
done
out="$("$kivo" --version)" || fail "kivo --version ended with $?"
[[ "$out" =~ ^kivo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "kivo --version printed: $out"

if ! unshare -m true 2>/dev/null; then
  echo "install check: no private mount namespace here (unshare -m needs root); the start without the cache is not checked"
  exit 0
fi
data="$work/data"
mkdir -p "$data"
log="$data/logs/kivo.log.$(date -u +%F)"
KIVO_DATA_DIR="$data" unshare -m sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && exec "$3" --headless' \
  sh "$deps" "$build" "$kivo" >"$work/out" 2>&1 &
kivo_pid=$!
# Waits for the start-up's last line (or the end of the program), reading the log as it grows.
exec {lines}< <(timeout 120 tail -n +1 -F --pid="$kivo_pid" "$log" 2>/dev/null)
grep -m1 -q '"message":"ready"' <&"$lines" || fail "the installed program did not start: $(cat "$work/out")"
exec {lines}<&-
grep -q '"message":"sherpa-onnx native library linked and version-checked"' "$log" ||
  fail "the installed program did not load the speech runtime: $(grep -i sherpa "$log")"
maps="$(grep -o '/[^ ]*\.so[^ ]*' "/proc/$kivo_pid/maps" | sort -u)"
grep -qx "$prefix/lib/kivo/libsherpa-onnx-c-api.so" <<<"$maps" || fail "the speech runtime was not loaded from the prefix"
if grep -q -e "$deps" -e "$build" <<<"$maps"; then fail "the program mapped a file of the cache or the build folder"; fi
kill -TERM "$kivo_pid"
wait "$kivo_pid" || fail "the installed program ended with $? on SIGTERM"
kivo_pid=""
echo "install check: passed"
