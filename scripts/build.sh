#!/bin/bash
# Configures build/ and builds the named targets (scripts/demo.sh: tarvo_demo), or with
# no argument everything: product, stand-ins, tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" ${1:+--target "$@"}
