// The boot-time service's own connection to the whitelist database, through which it
// writes a full rebuild in one transaction and an update list in one transaction each.
//
// Other users hold the database too: it is readable by all and uses a rollback
// journal, so a reader's transaction (a status listing) keeps a writer from
// committing. The service's connection waits such transactions out for a bounded time,
// pausing between attempts, rather than fail at the first refusal.
//
// A transaction keeps every page it changes in memory until its commit: spilling them
// to the database file earlier would take the exclusive lock and refuse readers while
// the service still measures files. So other users read the old whitelist, whole,
// until the commit, and the new one, whole, after it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace exectl_init {

class whitelist_writer {
public:
    // Opens the whitelist database read-write, never creating it. False (see error())
    // when it cannot be opened.
    bool open();

    // The row id (ctime) of the newest row, 0 for an empty whitelist: every row at or
    // below it existed before, every row inserted later lies above it. Nothing when it
    // cannot be read.
    std::optional<std::int64_t> newest_row();

    // Begins a write transaction: other writers wait from here on, readers do not.
    bool begin();
    // Inserts one row through the whitelist view.
    bool insert(const char *path, const char *hash, int ftype);
    // Deletes every row whose ctime is at most `newest`.
    bool remove_rows_up_to(std::int64_t newest);
    bool commit();
    // Ends an open transaction without a trace; harmless when none is open.
    void rollback() noexcept;

    bool in_transaction() const noexcept { return in_transaction_; }
    // What the last failure was, in SQLite's words.
    const std::string &error() const noexcept { return error_; }

private:
    struct connection_close {
        void operator()(sqlite3 *handle) const noexcept { sqlite3_close_v2(handle); }
    };
    struct statement_finalize {
        void operator()(sqlite3_stmt *statement) const noexcept { sqlite3_finalize(statement); }
    };
    using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalize>;

    bool execute(const char *sql);
    bool prepare(const char *sql, statement_ptr &statement);
    bool fail();

    std::unique_ptr<sqlite3, connection_close> db_;
    statement_ptr insert_;
    bool in_transaction_ = false;
    std::string error_;
};

}  // namespace exectl_init
