#!/bin/bash
# Installs what is missing, builds, and runs a short demonstration inside the test
# sandbox (a private mount namespace over a throw-away overlay of /), so the host's
# /etc and /usr are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh tarvo_demo     # the product and the demo clients, not the tests
exec testing/sandbox/tarvo-sandbox "$PWD/scripts/demo-inside-sandbox.sh" "$PWD/build"
