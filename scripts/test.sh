#!/bin/bash
# Installs what is missing, builds, and runs every test (each inside the sandbox).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
