#!/bin/bash
# The demonstration itself; scripts/demo.sh runs it inside the sandbox, where /etc,
# /usr and /dev are throw-away overlays. The interpreter library and the scene
# plug-in manager are this project's stand-ins: they only record their calls.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/.." && pwd)

section() { printf '\n== %s\n' "$*"; }

# A local system log for the sandbox: collects what the libraries log on /dev/log.
python3 - <<'PY' &
import socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
with open("/run/demo-syslog.txt", "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536).rstrip(b"\0\n") + b"\n")
PY
syslog_pid=$!
background=($syslog_pid)
trap 'kill "${background[@]}" 2>/dev/null' EXIT
while [[ ! -S /dev/log ]]; do sleep 0.05; done

section "Scene half: the execution-control scene library, driven as the security daemon"
mkdir -p /etc/tarvo-scene/scene /etc/tarvo-scene/policy /etc/vext/policy /usr/lib/aarch64-linux-gnu
install -m 0644 "$source/testing/demo/obx_exectl.json" /etc/tarvo-scene/scene/obx_exectl.json
install -m 0644 "$build/testing/standins/libtarvo_scene_pluginmgr.so.0" /usr/lib/aarch64-linux-gnu/
echo -n 1 > /sys/kernel/security/vext/status     # the framework is enabled
touch /etc/vext/policy/obx_defender.policy         # a compiled policy exists: incremental updates
touch /etc/tarvo-scene/policy/obx_exectl.policy
# The library only serves the security daemon: run the demo client under its name.
install -m 0755 "$build/testing/demo/scene_demo" /usr/sbin/tarvo-daemon
mkdir -p /opt/app && printf '#!/bin/sh\necho hello\n' > /opt/app/run.sh
/usr/sbin/tarvo-daemon /opt/app/run.sh /opt/app

section "Rendered policy text (/etc/tarvo-scene/policy/obx_exectl.policy)"
cat /etc/tarvo-scene/policy/obx_exectl.policy
section "System log lines of the scene library"
cat /run/demo-syslog.txt
: > /run/demo-syslog.txt
section "Calls received by the plug-in manager and interpreter stand-ins"
cat /run/tarvo-standins/calls.log

section "Scene policy tool (tarvo2-exectl-module-tool): sync all, merge, config get"
tool=$build/scene-plugin/tarvo2-exectl-module-tool/tarvo2-exectl-module-tool
: > /run/tarvo-standins/calls.log
echo -n "stale" > /etc/tarvo-scene/policy/obx_exectl.policy
"$tool" sync all
echo "sync all: $(wc -l < /etc/tarvo-scene/policy/obx_exectl.policy) policy lines rendered again; calls:"
sed 's/^/  /' /run/tarvo-standins/calls.log
# An added scene file that permits one more program; merge lays it over the scene.
python3 - /etc/tarvo-scene/scene/obx_exectl.json /tmp/extra.json <<'PY'
import json, sys
scene = json.load(open(sys.argv[1]))
scene["modules"]["exectl"]["variables"][0]["value"]["value"] = ["/opt/extra/tool"]
json.dump(scene, open(sys.argv[2], "w"))
PY
"$tool" merge -b /etc/tarvo-scene/scene/obx_exectl.json -a /tmp/extra.json -o /etc/tarvo-scene/scene/obx_exectl.json
echo "permissive files after the merge (a sorted set):"
python3 -c 'import json; [print("  " + p) for p in json.load(open("/etc/tarvo-scene/scene/obx_exectl.json"))["modules"]["exectl"]["variables"][0]["value"]["value"]]'
printf '{"initialized": true}' > /etc/tarvo-scene/config.json
echo "config get --initialized: $("$tool" config get --initialized)"
"$tool" config set --box-enabled false
echo "config.json after config set --box-enabled false:"; cat /etc/tarvo-scene/config.json; echo
section "System log lines of the tool"
cat /run/demo-syslog.txt
: > /run/demo-syslog.txt

section "Scene half: the static-measurement and administrator-control scene libraries"
install -m 0644 "$source/testing/demo/obx_static_measure.json" "$source/testing/demo/obx_admctl.json" \
    /etc/tarvo-scene/scene/
: > /run/tarvo-standins/calls.log
install -m 0755 "$build/testing/demo/measure_admctl_demo" /usr/sbin/tarvo-daemon
/usr/sbin/tarvo-daemon
for scene in obx_static_measure obx_admctl; do
    section "Rendered policy text (/etc/tarvo-scene/policy/$scene.policy)"
    cat "/etc/tarvo-scene/policy/$scene.policy"
done
section "System log lines and stand-in calls of these two libraries"
cat /run/demo-syslog.txt /run/tarvo-standins/calls.log
: > /run/demo-syslog.txt

section "Whitelist half: admit files to the whitelist database and label them"
mkdir -p /etc/zrexectl/db
sqlite3 /etc/zrexectl/db/exectl.db < "$source/exectl/wlist/db/exectl.sql"
mkdir -p /opt/demo
printf 'int main(void) { return 0; }\n' > /opt/demo/hello.c
cc -o /opt/demo/hello /opt/demo/hello.c
printf '#!/bin/sh\necho demo\n' > /opt/demo/tool.sh
printf 'just text\n' > /opt/demo/notes.txt
"$build/testing/demo/whitelist_demo" /opt/demo/hello /opt/demo/tool.sh /opt/demo/notes.txt || true
section "Whitelist rows (exectl_whitelist_view)"
sqlite3 -header -column /etc/zrexectl/db/exectl.db \
    'SELECT fpath, ftype, dtype, status, substr(hash, 1, 16) AS sm3_prefix FROM exectl_whitelist_view ORDER BY ctime;'
section "The security.exectl label of /opt/demo/hello (mtime seconds, nanoseconds)"
getfattr -n security.exectl -e hex /opt/demo/hello 2>/dev/null | sed -n 2p

section "Boot-time whitelist service: scan lists from the labelling library become rows"
mkdir -p /etc/zrexectl/tmp
printf '1\n' > /etc/zrexectl/.control        # execution control on: scan lists may be written
"$build/testing/demo/scanlist_demo" full /opt/demo/hello /opt/demo/tool.sh /opt/demo/notes.txt /usr/bin/true
ls -A /etc/zrexectl/tmp
# A private system bus with logind's mock, which records the service's inhibitor.
mkdir -p /run/demo-bus
cat > /run/demo-bus/system.conf <<'CONF'
<busconfig><type>system</type><listen>unix:path=/run/demo-bus/socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
dbus-daemon --config-file=/run/demo-bus/system.conf --nofork 2>/dev/null & background+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/demo-bus/socket
while [[ ! -S /run/demo-bus/socket ]]; do sleep 0.05; done
/usr/bin/python3 -m dbusmock --system --template logind -l /run/demo-bus/logind.log & background+=($!)
gdbus wait --system --timeout 10 org.freedesktop.login1
"$build/tools/exectl-init"
section "Calls logind received (the inhibitor is held while the lists are measured)"
grep -o 'Inhibit.*' /run/demo-bus/logind.log
section "Whitelist rows after the service (the full list rebuilt the whitelist)"
sqlite3 -header -column /etc/zrexectl/db/exectl.db \
    'SELECT fpath, ftype, dtype, status, substr(hash, 1, 16) AS sm3_prefix FROM exectl_whitelist_view ORDER BY ctime;'
# Hidden entries (the lists' locks) stay by design; the lists themselves are used up.
echo "scan lists left in /etc/zrexectl/tmp: $(ls /etc/zrexectl/tmp | wc -l)"

section "Whitelist programs: label a directory with exectl-label, check files with exectl-filecheck"
mkdir -p /opt/tools/bin
cp /opt/demo/hello /opt/tools/bin/hello
printf '#!/bin/sh\necho one\n' > /opt/tools/bin/one.sh
printf '#!/bin/sh\necho two\n' > /opt/tools/bin/two.sh
"$build/tools/exectl-label" --set --recursive /opt/tools
"$build/tools/exectl-label" --get --recursive /opt/tools | sort
printf '#!/bin/sh\necho tampered\n' > /opt/tools/bin/two.sh     # changed since it was admitted
printf '#!/bin/sh\necho new\n' > /opt/tools/bin/three.sh        # never admitted
: > /run/demo-syslog.txt
for name in hello two.sh three.sh; do
    status=0
    "$build/tools/exectl-filecheck" --file "/opt/tools/bin/$name" --type m || status=$?
    echo "exectl-filecheck /opt/tools/bin/$name: exit status $status"
done
sqlite3 -header -column /etc/zrexectl/db/exectl.db \
    "SELECT fpath, ftype, status FROM exectl_whitelist_view WHERE fpath LIKE '/opt/tools/%' ORDER BY fpath;"
echo "system log:"
sed -n 's/.*exectl-filecheck: /  /p' /run/demo-syslog.txt
