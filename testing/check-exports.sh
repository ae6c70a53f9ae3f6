#!/bin/bash
# Compares the dynamic symbols a shared library defines with the list it must export
# (one symbol a line, C++ symbols demangled; blank lines and '#' comments ignored).
#   check-exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only --demangle "$library" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | sort -u)
wanted=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$expected" | sort -u)
if ! diff <(echo "$wanted") <(echo "$actual") >/tmp/check-exports.$$; then
    echo "exports of $library differ from $expected ('<' missing, '>' unexpected):"
    cat /tmp/check-exports.$$
    rm -f /tmp/check-exports.$$
    exit 1
fi
rm -f /tmp/check-exports.$$
echo "exports of $(basename "$library") match"
