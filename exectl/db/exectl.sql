-- Schema of the execution-control whitelist database ("/etc/zrexectl/db/exectl.db").
-- Create a database with:  sqlite3 /etc/zrexectl/db/exectl.db < exectl.sql
-- (or db/create-db.sh [PATH]). Running it again on an existing database is harmless.
--
-- The libraries read and write only the view exectl_whitelist_view; the table is named
-- only when the whole whitelist is cleared.
--
-- One row per path: fpath is unique, and an insert of a path that already has a row
-- replaces that row, so repeated adds, checks and boot scans never grow the table.
--
-- ctime orders listings oldest first. It is the insertion time in microseconds since
-- the Unix epoch, but never less than one more than the newest row's: rows written in
-- the same millisecond (a batch of thousands is) still get distinct, increasing values,
-- and a clock that steps back cannot reorder later rows before earlier ones.

CREATE TABLE IF NOT EXISTS exectl_list (
    fpath  TEXT    NOT NULL UNIQUE CHECK (fpath <> ''),
    hash   TEXT    NOT NULL CHECK (length(hash) = 64 AND hash NOT GLOB '*[^0-9a-fA-F]*'),
    ftype  INTEGER NOT NULL CHECK (ftype BETWEEN 1 AND 4),
    dtype  INTEGER NOT NULL CHECK (dtype IN (0, 1)),
    status INTEGER NOT NULL CHECK (status BETWEEN 0 AND 3),
    ctime  INTEGER NOT NULL
           DEFAULT (CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER))
);

-- Listings are ordered by ctime; lookups by fpath use the UNIQUE index.
CREATE INDEX IF NOT EXISTS exectl_list_ctime ON exectl_list (ctime);

CREATE VIEW IF NOT EXISTS exectl_whitelist_view AS
    SELECT fpath, hash, ftype, dtype, status, ctime FROM exectl_list;

-- NEW.ctime is ignored: the schema alone fills it. The REPLACE here is what keeps one
-- row per path; CHECK failures still abort the statement (and so the caller's batch).
CREATE TRIGGER IF NOT EXISTS exectl_whitelist_view_insert
INSTEAD OF INSERT ON exectl_whitelist_view
BEGIN
    INSERT OR REPLACE INTO exectl_list (fpath, hash, ftype, dtype, status, ctime)
    VALUES (NEW.fpath, NEW.hash, NEW.ftype, NEW.dtype, NEW.status,
            max(CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER),
                coalesce((SELECT max(ctime) FROM exectl_list), 0) + 1));
END;

-- ctime keeps the time the row was made: an update is not a new entry.
CREATE TRIGGER IF NOT EXISTS exectl_whitelist_view_update
INSTEAD OF UPDATE ON exectl_whitelist_view
BEGIN
    UPDATE exectl_list
       SET fpath = NEW.fpath, hash = NEW.hash, ftype = NEW.ftype,
           dtype = NEW.dtype, status = NEW.status
     WHERE fpath = OLD.fpath;
END;

CREATE TRIGGER IF NOT EXISTS exectl_whitelist_view_delete
INSTEAD OF DELETE ON exectl_whitelist_view
BEGIN
    DELETE FROM exectl_list WHERE fpath = OLD.fpath;
END;
