// Write batches of the whitelist database (see wlist_db_batch.h). Every value reaches
// SQLite as a bound parameter; the SQL texts are fixed.
#include "wlist_db_batch.h"

#include <cstdio>

#include "exectl_sqlite.h"
#include "exectl_wlist_db.h"

namespace exectl {
namespace {

// The view name is pasted into each fixed SQL text at compile time; only the values below are
// bound at run time.
#define EXECTL_VIEW "exectl_whitelist_view"
// Insert and update name the same five values in different orders, so bind_record must follow each
// text: fpath is parameter 3 for insert but 5 for update.
constexpr const char *sql_insert = "INSERT INTO " EXECTL_VIEW "(hash, ftype, fpath, dtype, status) VALUES(?, ?, ?, ?, ?)";
constexpr const char *sql_update = "UPDATE " EXECTL_VIEW " SET hash = ?, ftype = ?, dtype = ?, status = ? WHERE fpath = ?";
constexpr const char *sql_delete = "DELETE FROM " EXECTL_VIEW " WHERE fpath = ?";
constexpr const char *sql_update_status = "UPDATE " EXECTL_VIEW " SET status = ? WHERE fpath = ?";
#undef EXECTL_VIEW

// Status breaks out of the switch to the status-only update, which is also what any value outside
// the four cases gets.
const char *sql_of(write_op op)
{
    switch (op) {
    case write_op::insert:
        return sql_insert;
    case write_op::update:
        return sql_update;
    case write_op::remove:
        return sql_delete;
    case write_op::status:
        break;
    }
    return sql_update_status;
}

// After the first failing bind, every later bind is skipped, so the code returned is that of the
// first failure.
int bind_record(sqlite3_stmt *statement, const exectl_obj &record, write_op op)
{
    int result = SQLITE_OK;
    auto bind_text = [&](int position, const char *text) {
        if (result == SQLITE_OK)
            result = sqlite_bind_text_stmt(statement, position, text);
    };
    auto bind_int = [&](int position, int number) {
        if (result == SQLITE_OK)
            result = sqlite_bind_int_stmt(statement, position, number);
    };
    switch (op) {
    case write_op::insert:
        bind_text(1, record.hash);
        bind_int(2, record.ftype);
        bind_text(3, record.fpath);
        bind_int(4, record.dtype);
        bind_int(5, record.status);
        break;
    case write_op::update:
        bind_text(1, record.hash);
        bind_int(2, record.ftype);
        bind_int(3, record.dtype);
        bind_int(4, record.status);
        bind_text(5, record.fpath);
        break;
    case write_op::remove:
        bind_text(1, record.fpath);
        break;
    case write_op::status:
        bind_int(1, record.status);
        bind_text(2, record.fpath);
        break;
    }
    return result;
}

}  // namespace

void write_batch::connection_close::operator()(sqlite3 *handle) const noexcept
{
    disconnect_sqlite(handle);
}

void write_batch::statement_finalize::operator()(sqlite3_stmt *statement) const noexcept
{
    sqlite_finalize_stmt(statement);
}

write_batch::~write_batch()
{
    // Finalized before the connection closes; closing it without a commit rolls back.
    statement_.reset();
}

void write_batch::fail(int code) noexcept
{
    error_code_ = code;
    // statement_ is set only once the exclusive begin has succeeded and the statement is prepared,
    // so its presence is the sign of an open transaction.
    const bool in_transaction = statement_ != nullptr;
    statement_.reset();
    if (in_transaction)
        sqlite_rollback(db_.get());
    db_.reset();
    // A code of -1 (the database could not be opened) prints nothing; SQLite codes are positive.
    if (code > 0)
        std::fprintf(stderr, "%s: %s\n", function_, get_sqlite_err_msg(code));
}

bool write_batch::begin() noexcept
{
    if (failed())
        return false;
    // An open batch returns at once, which lets add call begin for every row without reopening.
    if (statement_)
        return true;
    sqlite3 *handle = nullptr;
    if (connect_sqlite(EXECTL_DB_PATH, &handle) != 0) {
        fail(-1);
        return false;
    }
    db_.reset(handle);
    int result = sqlite_begin_exclusive(handle);
    if (result != SQLITE_OK) {
        fail(result);
        return false;
    }
    // From here on, closing the connection without a commit rolls the batch back.
    sqlite3_stmt *statement = nullptr;
    result = sqlite_prepare_stmt(handle, sql_of(op_), &statement);
    if (result != SQLITE_OK) {
        // statement_ is still empty here, so fail issues no explicit rollback; closing the
        // connection in fail ends the transaction uncommitted.
        sqlite_finalize_stmt(statement);
        fail(result);
        return false;
    }
    statement_.reset(statement);
    return true;
}

bool write_batch::add(const exectl_obj &record) noexcept
{
    if (!begin())
        return false;
    // Resetting clears the previous row's step so the re-used statement can run again.
    sqlite_reset_stmt(statement_.get());
    int result = bind_record(statement_.get(), record, op_);
    if (result == SQLITE_OK)
        result = sqlite_step_stmt(statement_.get());
    // A successful write step yields SQLITE_DONE; a failed bind keeps its own code, so either
    // failure reaches fail with the first failing code.
    if (result != SQLITE_DONE) {
        fail(result);
        return false;
    }
    return true;
}

bool write_batch::commit() noexcept
{
    if (failed())
        return false;
    if (!statement_)
        return true;
    const int result = sqlite_commit(db_.get());
    if (result != SQLITE_OK) {
        fail(result);
        return false;
    }
    // As in the destructor, the statement is finalized before the connection closes.
    statement_.reset();
    db_.reset();
    return true;
}

}  // namespace exectl
