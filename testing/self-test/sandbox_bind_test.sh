#!/bin/bash
# A build tree outside the checkout (here below the host's /tmp, which the sandbox
# replaces with its own) is visible in the sandbox only when bound with --bind; then
# its programs run there and what they write lands in the real folder.
#   sandbox_bind_test.sh SANDBOX
set -euo pipefail
sandbox=$1
outside=$(mktemp -d "/tmp/tarvo outside build.XXXXXX")
trap 'rm -rf "$outside"' EXIT
cat > "$outside/program" <<'PROGRAM'
#!/bin/sh
# Proves where it ran: the sandbox's marker is there, the host's /tmp is not.
[ -e /run/tarvo-sandbox ] && echo "ran inside as $0" > "${0%/*}/result"
PROGRAM
chmod +x "$outside/program"

if "$sandbox" "$outside/program" 2>/dev/null; then
    echo "FAIL: the folder was visible without --bind" >&2
    exit 1
fi
"$sandbox" --bind "$outside" "$outside/program"
grep -qxF "ran inside as $outside/program" "$outside/result" || {
    echo "FAIL: the bound program did not run or its write did not reach the host" >&2
    exit 1
}
echo "a bound folder outside the checkout runs and writes through"
