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
-- ctime orders listings oldest first. It is the row id: every insert takes one more
-- than the largest ctime in the table, so it strictly increases without a clock (a
-- clock that steps back cannot reorder rows) and costs no lookup of its own, and a path
-- inserted again gets a new row and so becomes the newest.
--
-- The checks are written in their cheapest forms: a batch of thousands pays them once
-- per row. ltrim() with the hexadecimal digits leaves nothing of a valid digest.

CREATE TABLE IF NOT EXISTS exectl_list (
    ctime  INTEGER PRIMARY KEY,
    fpath  TEXT    NOT NULL UNIQUE CHECK (fpath <> ''),
    hash   TEXT    NOT NULL CHECK (length(hash) = 64 AND ltrim(hash, '0123456789abcdefABCDEF') = ''),
    ftype  INTEGER NOT NULL CHECK (ftype BETWEEN 1 AND 4),
    dtype  INTEGER NOT NULL CHECK (dtype IN (0, 1)),
    status INTEGER NOT NULL CHECK (status BETWEEN 0 AND 3)
);

CREATE VIEW IF NOT EXISTS exectl_whitelist_view AS
    SELECT fpath, hash, ftype, dtype, status, ctime FROM exectl_list;

-- NEW.ctime is ignored: the schema alone fills it. The REPLACE here is what keeps one
-- row per path; CHECK failures still abort the statement (and so the caller's batch).
CREATE TRIGGER IF NOT EXISTS exectl_whitelist_view_insert
INSTEAD OF INSERT ON exectl_whitelist_view
BEGIN
    INSERT OR REPLACE INTO exectl_list (fpath, hash, ftype, dtype, status)
    VALUES (NEW.fpath, NEW.hash, NEW.ftype, NEW.dtype, NEW.status);
END;

-- ctime keeps the place the row was made in: an update is not a new entry.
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
