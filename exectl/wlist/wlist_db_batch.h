// Write batches of the whitelist database: one connection, one exclusive transaction
// and one prepared statement re-used for every row. The exported batch functions
// (wlist_db_insert and its siblings) run a whole record list through one, row by row.
//
// A batch is all or nothing: the first row that fails rolls back every row of the
// batch before it, the batch refuses every row after it, and the failure is printed
// once, "<function>: <SQLite's text of the code>", as the exported functions print it.
// A batch that is destroyed while still open is rolled back (closing the connection
// without a commit does it).
#pragma once

#include <sqlite3.h>

#include <memory>

#include "exectl_wlist_types.h"

namespace exectl {

enum class write_op { insert, update, remove, status };

class write_batch {
public:
    // `function` names the batch in the failure line; it must outlive the batch.
    write_batch(write_op op, const char *function) noexcept : op_(op), function_(function) {}
    write_batch(const write_batch &) = delete;
    write_batch &operator=(const write_batch &) = delete;
    ~write_batch();

    // Opens the database, begins the exclusive transaction and prepares the
    // statement. False when one of them failed (the batch is then failed).
    bool begin() noexcept;
    // Writes one row, beginning the batch first when it is not open yet. False when
    // the batch failed, at this row or before it: nothing of it will be written.
    bool add(const exectl_obj &record) noexcept;
    // Commits an open batch. True when every row was written; a batch that never
    // began (no row was added) is true and has touched nothing.
    bool commit() noexcept;

    bool failed() const noexcept { return error_code_ != 0; }
    // 0; -1 when the database could not be opened; else the SQLite code that failed.
    int error_code() const noexcept { return error_code_; }

private:
    struct connection_close {
        void operator()(sqlite3 *handle) const noexcept;
    };
    struct statement_finalize {
        void operator()(sqlite3_stmt *statement) const noexcept;
    };

    // Records the failure, prints its line (not for a database that cannot be
    // opened) and rolls the batch back.
    void fail(int code) noexcept;

    write_op op_;
    const char *function_;
    std::unique_ptr<sqlite3, connection_close> db_;
    std::unique_ptr<sqlite3_stmt, statement_finalize> statement_;
    int error_code_ = 0;
};

}  // namespace exectl
