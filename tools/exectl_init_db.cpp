// The boot-time service's connection to the whitelist database (see the header). Every
// value reaches SQLite as a bound parameter; the SQL texts are fixed.
#include "exectl_init_db.h"

#include "exectl_wlist_types.h"

namespace exectl_init {

namespace {

constexpr const char *db_path = "/etc/zrexectl/db/exectl.db";

// Long enough for any reader's transaction to end, short enough that a transaction
// that never ends (a process stopped inside it) does not hold the boot up for long:
// the lists then wait for the next start.
constexpr int busy_wait_ms = 5000;

constexpr const char *sql_newest = "SELECT max(ctime) FROM exectl_whitelist_view";
constexpr const char *sql_insert =
    "INSERT INTO exectl_whitelist_view(hash, ftype, fpath, dtype, status) VALUES(?, ?, ?, ?, ?)";
constexpr const char *sql_remove_up_to = "DELETE FROM exectl_list WHERE ctime <= ?";

}  // namespace

bool whitelist_writer::open()
{
    sqlite3 *handle = nullptr;
    const int result = sqlite3_open_v2(db_path, &handle, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(handle);
    if (result != SQLITE_OK)
        return fail();
    sqlite3_busy_timeout(handle, busy_wait_ms);
    return execute("PRAGMA cache_spill = OFF");
}

std::optional<std::int64_t> whitelist_writer::newest_row()
{
    statement_ptr query;
    if (!prepare(sql_newest, query))
        return std::nullopt;
    if (sqlite3_step(query.get()) != SQLITE_ROW) {
        fail();
        return std::nullopt;
    }
    return sqlite3_column_int64(query.get(), 0);  // NULL, for no row at all, reads as 0
}

bool whitelist_writer::begin()
{
    if (!execute("BEGIN IMMEDIATE"))
        return false;
    in_transaction_ = true;
    return insert_ || prepare(sql_insert, insert_);
}

bool whitelist_writer::insert(const char *path, const char *hash, int ftype)
{
    sqlite3_stmt *statement = insert_.get();
    const bool bound = sqlite3_bind_text(statement, 1, hash, -1, SQLITE_STATIC) == SQLITE_OK &&
                       sqlite3_bind_int(statement, 2, ftype) == SQLITE_OK &&
                       sqlite3_bind_text(statement, 3, path, -1, SQLITE_STATIC) == SQLITE_OK &&
                       sqlite3_bind_int(statement, 4, EXECTL_DTYPE_SCAN) == SQLITE_OK &&
                       sqlite3_bind_int(statement, 5, EXECTL_STATUS_NORMAL) == SQLITE_OK;
    const bool done = bound && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);  // ready for the next row, whatever came of this one
    return done || fail();
}

bool whitelist_writer::remove_rows_up_to(std::int64_t newest)
{
    statement_ptr remove;
    if (!prepare(sql_remove_up_to, remove))
        return false;
    return (sqlite3_bind_int64(remove.get(), 1, newest) == SQLITE_OK && sqlite3_step(remove.get()) == SQLITE_DONE) ||
           fail();
}

bool whitelist_writer::commit()
{
    if (!execute("COMMIT"))
        return false;
    in_transaction_ = false;
    return true;
}

void whitelist_writer::rollback() noexcept
{
    if (db_ && !sqlite3_get_autocommit(db_.get()))
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
}

bool whitelist_writer::execute(const char *sql)
{
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail();
}

bool whitelist_writer::prepare(const char *sql, statement_ptr &statement)
{
    sqlite3_stmt *prepared = nullptr;
    const int result = sqlite3_prepare_v2(db_.get(), sql, -1, &prepared, nullptr);
    statement.reset(prepared);
    return result == SQLITE_OK || fail();
}

bool whitelist_writer::fail()
{
    error_ = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    return false;
}

}  // namespace exectl_init
