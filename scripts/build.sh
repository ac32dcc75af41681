#!/usr/bin/env bash
# Sets up the machine (idempotent) and builds Kivo into $KIVO_BUILD_DIR (default: build/). KIVO_WERROR=ON
# (as CI sets it) turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR="${KIVO_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WERROR="${KIVO_WERROR:-OFF}" ${KIVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
