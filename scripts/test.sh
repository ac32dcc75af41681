#!/usr/bin/env bash
# Sets up, builds and runs every test. With KIVO_CI_SANITIZE=1 (as CI sets it) the tests then run once
# more in a second build under AddressSanitizer and UBSan, the readers' fuzz target runs for a
# bounded time, and the tests run a third time in a build under ThreadSanitizer (any report fails).
set -euo pipefail
cd "$(dirname "$0")/.."
# The same build folder and flags as run.sh: what it built is not built again.
./scripts/build.sh
BUILD_DIR="${KIVO_BUILD_DIR:-build}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "$@"

if [ "${KIVO_CI_SANITIZE:-0}" = 1 ]; then
  SAN_DIR="${BUILD_DIR}-asan"
  cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON >/dev/null
  cmake --build "$SAN_DIR" -j "$(nproc)"
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$SAN_DIR" --output-on-failure -j "$(nproc)" "$@"

  # The graph library's fuzz target (built where clang is installed) runs for a bounded time on a copy of
  # its seed corpus; a crashing input is kept in the sanitizer build folder.
  FUZZ="$SAN_DIR/libs/kivo-graph/fuzz/kivo-graph-fuzz"
  if [ -x "$FUZZ" ]; then
    corpus="$(mktemp -d)"
    cp libs/kivo-graph/fuzz/corpus/* "$corpus"/
    if ! "$FUZZ" -max_total_time="${KIVO_FUZZ_SECONDS:-60}" -max_len=16384 -timeout=10 \
        -artifact_prefix="$SAN_DIR/graph-fuzz-" "$corpus" >"$SAN_DIR/graph-fuzz.log" 2>&1; then
      tail -n 40 "$SAN_DIR/graph-fuzz.log"
      rm -rf "$corpus"
      exit 1
    fi
    rm -rf "$corpus"
  fi

  # The command argument readers under libFuzzer for a bounded time.
  if ! FUZZ_SECONDS="${KIVO_FUZZ_SECONDS:-60}" KIVO_FUZZ_DIR="$SAN_DIR/ipc-fuzz" ./scripts/fuzz.sh \
      >"$SAN_DIR/ipc-fuzz.log" 2>&1; then
    tail -n 40 "$SAN_DIR/ipc-fuzz.log"
    exit 1
  fi

  # The reliability pass: every C++ test under ThreadSanitizer (the front end is not rebuilt for it).
  TSAN_DIR="${BUILD_DIR}-tsan"
  cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TSAN=ON -DKIVO_WEB_BUILD=OFF >/dev/null
  cmake --build "$TSAN_DIR" -j "$(nproc)"
  # Left out here, run in the two passes above: the whole desktop test program in one process (it
  # repeats its single tests), and the tests of the GTK shell and the test transport. Those run GLib's
  # main loop, GIO's worker pool and WebKit, whose locks are futexes of their own that the sanitizer
  # cannot see: on every run they report races inside GLib and WebKit, and in our code wherever GLib
  # hands it to another thread. No suppression could hide those without hiding our main-loop code too.
  # The install check is left out too: it checks what an install carries, which the first pass has done.
  # suppress_equal_addresses=0: to print one report per address the sanitizer records the address of
  # every race it sees, suppressed or not, and scans that list for each new one; ggml's copies between
  # its workers (suppressed, many thousands in a long embedding) made one test take over five minutes
  # instead of three seconds. A race in our own code still fails the run; it may only be printed twice.
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1 suppress_equal_addresses=0 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$(nproc)" -E '^kivo-(web|e2e|install)-|\.one-process$|^(GtkShell|TransportTest)\.' "$@"
fi
