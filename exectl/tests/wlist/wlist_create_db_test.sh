#!/bin/bash
# The shipped creation script makes a working whitelist database at the system path
# (inside the test sandbox) and keeps the rows of an existing one.
#   wlist_create_db_test.sh CREATE_DB_SCRIPT
set -euo pipefail
create=$1
db=/etc/zrexectl/db/exectl.db
rm -rf /etc/zrexectl/db
"$create"
test -f "$db"
hash=$(printf 'a%.0s' $(seq 64))
sqlite3 "$db" "INSERT INTO exectl_whitelist_view(hash, ftype, fpath, dtype, status) VALUES('$hash', 1, '/bin/a', 1, 0);"
"$create"
rows=$(sqlite3 "$db" "SELECT fpath FROM exectl_whitelist_view;")
[ "$rows" = "/bin/a" ] || { echo "rows after re-running: '$rows'"; exit 1; }
"$create" /var/lib/elsewhere/wl.db
sqlite3 /var/lib/elsewhere/wl.db "SELECT count(*) FROM exectl_list;" | grep -qx 0
