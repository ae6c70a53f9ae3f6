#!/bin/sh
# Creates the whitelist database from the shipped schema (default path
# /etc/zrexectl/db/exectl.db). An existing database keeps its rows: the schema only
# adds what is missing.
#   create-db.sh [PATH]
set -eu
db=${1:-/etc/zrexectl/db/exectl.db}
schema=$(dirname "$0")/exectl.sql
command -v sqlite3 >/dev/null || { echo "create-db.sh: sqlite3 not found" >&2; exit 1; }
mkdir -p -m 0755 "$(dirname "$db")"
# The database holds the whitelist itself: readable by all, writable by root only.
( umask 022 && sqlite3 "$db" < "$schema" )
