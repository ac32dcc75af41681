#!/usr/bin/env bash
# Sets up, builds and runs every test. With KIVO_CI_SANITIZE=1 (as CI sets it) the tests then run once
# more in a second build under AddressSanitizer and UBSan, and the readers' fuzz target runs for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
BUILD_DIR="${KIVO_BUILD_DIR:-build}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "$@"

if [ "${KIVO_CI_SANITIZE:-0}" = 1 ]; then
  SAN_DIR="${BUILD_DIR}-asan"
  cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON >/dev/null
  cmake --build "$SAN_DIR" -j "$(nproc)"
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$SAN_DIR" --output-on-failure -j "$(nproc)" "$@"
  # The command argument readers under libFuzzer for a bounded time.
  FUZZ_SECONDS="${KIVO_FUZZ_SECONDS:-60}" ./scripts/fuzz.sh
fi
