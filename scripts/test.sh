#!/usr/bin/env bash
# Sets up, builds and runs every test. With KIVO_CI_SANITIZE=1 (as CI sets it) the tests then run once
# more in a second build under AddressSanitizer and UBSan, the readers' fuzz target runs for a
# bounded time, and the tests run a third time in a build under ThreadSanitizer (any report fails).
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings are errors in this build (a developer build keeps them warnings).
KIVO_WERROR="${KIVO_WERROR:-ON}" ./scripts/build.sh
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
  # The whole desktop test program in one process repeats its single tests; it runs in the two
  # passes above only.
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$(nproc)" -E '^kivo-(web|e2e)-|\.one-process$' "$@"
fi
