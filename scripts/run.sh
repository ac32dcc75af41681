#!/usr/bin/env bash
# Sets up, builds the program (no test program) and starts Kivo on its defaults; arguments go to kivo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh kivo
exec "${KIVO_BUILD_DIR:-build}/apps/desktop/kivo" "$@"
