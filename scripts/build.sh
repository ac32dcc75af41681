#!/usr/bin/env bash
# Sets up the machine (idempotent) and builds Kivo into $KIVO_BUILD_DIR (default: build/): the targets
# named as arguments, or everything. Warnings are errors (KIVO_WERROR=ON, the default, as CI builds);
# KIVO_WERROR=OFF keeps them warnings. run.sh and test.sh build with the same flags into the same
# folder, so what one has built the other does not build again.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR="${KIVO_BUILD_DIR:-build}"
# A full build with its tests takes about 3.5 GiB, and the tests need a few hundred MiB more of
# temporary space; on a fuller disk the compiler fails with "No space left on device" part-way, so say
# the room there is before starting.
mkdir -p "$BUILD_DIR"
free_kib="$(df -Pk "$BUILD_DIR" | awk 'NR==2 {print $4}')"
if [ -n "$free_kib" ] && [ "$free_kib" -lt $((5 * 1024 * 1024)) ]; then
  printf '[build] warning: only %s MiB free for %s; a full build with its tests needs about 4 GiB\n' "$((free_kib / 1024))" "$BUILD_DIR" >&2
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WERROR="${KIVO_WERROR:-ON}" ${KIVO_CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
