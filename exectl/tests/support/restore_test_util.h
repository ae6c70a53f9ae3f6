// Fixtures shared by the restore tests and benchmark: whitelist rows written straight
// into the view in age order, raw labels, standard output captured at the descriptor.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "wlist_ops_fixtures.h"

namespace restore_test {

using namespace wlist_ops_test;

struct stored_row {
    std::string fpath;
    std::string hash;
};

// Inserted one by one, so the first row is the oldest.
inline void insert_rows(const std::vector<stored_row> &rows) {
    database db;
    db.exec("BEGIN");
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(),
                           "INSERT INTO exectl_whitelist_view(hash, ftype, fpath, dtype, status) "
                           "VALUES(?, 1, ?, 1, 0)",
                           -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("prepare insert");
    for (const stored_row &row : rows) {
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, row.hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, row.fpath.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            sqlite3_finalize(statement);
            throw std::runtime_error("insert " + row.fpath);
        }
    }
    sqlite3_finalize(statement);
    db.exec("COMMIT");
}

// Everything written on descriptor 1 while `body` runs.
template <typename Body>
std::string capture_stdout(Body body) {
    std::fflush(stdout);
    int sink = memfd_create("captured-stdout", MFD_CLOEXEC);
    int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (sink < 0 || saved < 0 || dup2(sink, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot capture stdout");
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    lseek(sink, 0, SEEK_SET);
    for (ssize_t got; (got = read(sink, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(sink);
    return text;
}

}  // namespace restore_test
