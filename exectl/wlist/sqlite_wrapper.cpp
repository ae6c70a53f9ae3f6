// The SQLite layer of the whitelist library. Whole SQL texts, preparation and table
// reads wait out a busy or locked database by a bounded number of retries; statement
// calls (bind, step, reset...) are made once, so a row that meets a lock fails its
// batch at once instead of being run twice.
#include <cerrno>
#include <ctime>

#include "exectl_sqlite.h"

// A zero interval: each retry sleeps for no set time, so only the retry count, not a span of time,
// bounds how long a busy database is waited out.
struct timespec ts = {0, 0};

namespace {

// With the first attempt this allows at most 301 attempts of one call.
constexpr int max_retries = 300;

bool is_busy(int result)
{
    // Extended result codes carry the primary code in the low byte; for example
    // SQLITE_BUSY_SNAPSHOT (517) masks to 5, SQLITE_BUSY, and is retried like a plain busy result.
    int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Retries only when the first attempt met a busy or locked database; from then on
// any failure is retried, and the last result counts.
template <typename Attempt>
int with_retry(Attempt attempt)
{
    int result = attempt();
    if (!is_busy(result))
        return result;
    // The loop stops at the first SQLITE_OK; busy, busy, then OK makes three attempts and returns
    // OK.
    for (int retry = 0; retry < max_retries && result != SQLITE_OK; ++retry) {
        nanosleep(&ts, nullptr);
        result = attempt();
    }
    return result;
}

int exec_sql(sqlite3 *handle, const char *sql_text)
{
    // The whole SQL text is run again on each retry.
    return with_retry([&] { return sqlite3_exec(handle, sql_text, nullptr, nullptr, nullptr); });
}

int exec_sql_retrieve(sqlite3 *handle, const char *sql_text, sqlite_row_callback callback, void *context)
{
    char **table = nullptr;
    int rows = 0;
    int columns = 0;
    int result = with_retry([&] {
        // sqlite3_get_table allocates a new table on every call, so a table left by an earlier
        // attempt is freed before the next attempt overwrites the pointer.
        if (table != nullptr) {
            sqlite3_free_table(table);
            table = nullptr;
        }
        return sqlite3_get_table(handle, sql_text, &table, &rows, &columns, nullptr);
    });
    // The callback gets each data row's cells and its 1-based row number; with 2 rows and 3
    // columns, row 1 starts at table+3 and row 2 at table+6.
    if (result == SQLITE_OK && callback != nullptr) {
        // Row 0 of the table holds the column names.
        for (int row = 1; row <= rows; ++row)
            callback(context, rows, columns, table + row * columns, row, table);
    }
    sqlite3_free_table(table);
    return result;
}

int open_database(const char *file_path, sqlite3 **handle, int flags)
{
    // The handle is checked first so that it can be cleared before any other failure, and a caller
    // never keeps a stale pointer.
    if (handle == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *handle = nullptr;
    if (file_path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    sqlite3 *opened = nullptr;
    // Even a failed open can hand back a handle; it is closed here, and the caller gets -1 with a
    // null handle.
    if (sqlite3_open_v2(file_path, &opened, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(opened);
        return -1;
    }
    *handle = opened;
    return 0;
}

}  // namespace

int get_last_err_code(sqlite3 *handle) noexcept
{
    return sqlite3_errcode(handle);
}

const char *get_last_err_msg(sqlite3 *handle) noexcept
{
    return sqlite3_errmsg(handle);
}

const char *get_sqlite_err_msg(int result_code) noexcept
{
    return sqlite3_errstr(result_code);
}

int connect_sqlite(const char *file_path, sqlite3 **handle) noexcept
{
    // Without SQLITE_OPEN_CREATE the database file must already exist.
    return open_database(file_path, handle, SQLITE_OPEN_READWRITE);
}

int connect_sqlite_with_perm(const char *file_path, sqlite3 **handle, int writable) noexcept
{
    return open_database(file_path, handle, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
}

int disconnect_sqlite(sqlite3 *handle) noexcept
{
    return sqlite3_close_v2(handle);
}

int sqlite_begin(sqlite3 *handle) noexcept
{
    return exec_sql(handle, "begin;");
}

int sqlite_begin_immediate(sqlite3 *handle) noexcept
{
    // IMMEDIATE takes the write lock when the transaction begins, not at its first write.
    return exec_sql(handle, "begin IMMEDIATE;");
}

int sqlite_begin_exclusive(sqlite3 *handle) noexcept
{
    return exec_sql(handle, "begin EXCLUSIVE;");
}

int sqlite_commit(sqlite3 *handle) noexcept
{
    return exec_sql(handle, "commit;");
}

int sqlite_rollback(sqlite3 *handle) noexcept
{
    return exec_sql(handle, "rollback;");
}

int sqlite_retrieve(sqlite3 *handle, const char *sql_text, sqlite_row_callback callback, void *context) noexcept
{
    // The read runs inside an immediate transaction, so no other writer can change the tables
    // while the table is gathered.
    int result = sqlite_begin_immediate(handle);
    if (result != SQLITE_OK)
        return result;
    result = exec_sql_retrieve(handle, sql_text, callback, context);
    if (result != SQLITE_OK) {
        // The rollback's own success must not hide the failed read.
        sqlite_rollback(handle);
        return result;
    }
    // The commit's result is what the caller sees once the read has succeeded.
    return sqlite_commit(handle);
}

int sqlite_retrieve_whitout_transaction(sqlite3 *handle, const char *sql_text, sqlite_row_callback callback,
                                        void *context) noexcept
{
    // Without a transaction, the read is its own implicit transaction.
    return exec_sql_retrieve(handle, sql_text, callback, context);
}

int sqlite_update(sqlite3 *handle, const char *sql_text) noexcept
{
    return exec_sql(handle, sql_text);
}

int sqlite_insert(sqlite3 *handle, const char *sql_text) noexcept
{
    return exec_sql(handle, sql_text);
}

int sqlite_delete(sqlite3 *handle, const char *sql_text) noexcept
{
    return exec_sql(handle, sql_text);
}

int sqlite_exec_sql(sqlite3 *handle, const char *sql_text) noexcept
{
    return exec_sql(handle, sql_text);
}

sqlite3_int64 sqlite_get_auto_increment_ID(sqlite3 *handle) noexcept
{
    // The rowid of the most recent successful insert on this connection.
    return sqlite3_last_insert_rowid(handle);
}

int sqlite_prepare_stmt(sqlite3 *handle, const char *sql_text, sqlite3_stmt **statement) noexcept
{
    // Preparation is retried, and each attempt overwrites *statement.
    return with_retry([&] { return sqlite3_prepare_v2(handle, sql_text, -1, statement, nullptr); });
}

int sqlite_bind_int_stmt(sqlite3_stmt *statement, int position, int number) noexcept
{
    return sqlite3_bind_int(statement, position, number);
}

int sqlite_bind_text_stmt(sqlite3_stmt *statement, int position, const char *bound_text) noexcept
{
    // SQLITE_STATIC does not copy the text: it must stay valid until the statement is rebound,
    // reset or finalized.
    return sqlite3_bind_text(statement, position, bound_text, -1, SQLITE_STATIC);
}

int sqlite_column_int_stmt(sqlite3_stmt *statement, int column) noexcept
{
    return sqlite3_column_int(statement, column);
}

const unsigned char *sqlite_column_text_stmt(sqlite3_stmt *statement, int column) noexcept
{
    return sqlite3_column_text(statement, column);
}

int sqlite_reset_stmt(sqlite3_stmt *statement) noexcept
{
    return sqlite3_reset(statement);
}

int sqlite_step_stmt(sqlite3_stmt *statement) noexcept
{
    // Stepped once; a busy result goes straight back to the caller.
    return sqlite3_step(statement);
}

int sqlite_finalize_stmt(sqlite3_stmt *statement) noexcept
{
    return sqlite3_finalize(statement);
}
