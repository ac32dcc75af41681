#!/usr/bin/env bash
# Sets up, builds and starts Kivo on its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
exec "${KIVO_BUILD_DIR:-build}/apps/desktop/kivo" "$@"
