#!/bin/bash
# The demonstration itself; scripts/demo.sh runs it inside the sandbox.
set -euo pipefail
build=$1
echo "== sandbox: a private root; writes below stay here"
findmnt -n -o TARGET,FSTYPE /
