// Fixtures for the data-layer tests: files, xz streams made with liblzma, and
// whitelist databases made from the shipped schema at the system's own path.
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exectl_test_files.h"
#include "exectl_wlist_db.h"
#include "exectl_wlist_types.h"
#include "record_list.h"

namespace wlist_test {

using exectl_test::write_file;

// Unlike the shared reader, throws: a missing schema or fixture must stop the test.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One complete .xz stream of `content`.
inline std::string xz_encode(const std::string &content, uint32_t preset = 6)
{
    std::vector<uint8_t> out(lzma_stream_buffer_bound(content.size()));
    size_t out_pos = 0;
    lzma_ret result = lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr,
                                              reinterpret_cast<const uint8_t *>(content.data()), content.size(),
                                              out.data(), &out_pos, out.size());
    if (result != LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    return {reinterpret_cast<const char *>(out.data()), out_pos};
}

inline std::string schema_text()
{
    return read_file(EXECTL_DB_SCHEMA);
}

// Runs SQL on a database file through a connection of the test's own.
inline void exec_sql(const std::string &db_path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + db_path);
    char *message = nullptr;
    int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (result != SQLITE_OK)
        throw std::runtime_error("SQL failed: " + text);
}

// A second connection that holds an exclusive lock on a database until released.
class exclusive_lock {
public:
    explicit exclusive_lock(const std::string &db_path = EXECTL_DB_PATH)
    {
        sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    exclusive_lock(const exclusive_lock &) = delete;
    exclusive_lock &operator=(const exclusive_lock &) = delete;
    ~exclusive_lock() { release(); }
    void release()
    {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    sqlite3 *db_ = nullptr;
};

// A fresh, empty whitelist database at `path` (default: the system's own).
inline void create_database(const std::string &path = EXECTL_DB_PATH)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    exec_sql(path, schema_text());
}

inline std::string hex_hash(char digit)
{
    return std::string(64, digit);
}

struct row {
    std::string fpath;
    std::string hash;
    int ftype;
    int dtype;
    int status;
    bool operator==(const row &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const row &r)
{
    return out << "{" << r.fpath << ", " << r.hash << ", " << r.ftype << ", " << r.dtype << ", " << r.status << "}";
}

// Owns a record list for the length of a test.
struct record_list : exectl::record_list {

    // Pushes in order, so the list reads in reverse.
    void push(const row &r)
    {
        exectl_obj record{const_cast<char *>(r.fpath.c_str()), const_cast<char *>(r.hash.c_str()), r.ftype,
                          r.dtype, r.status};
        if (exectl_list_entry_create(&list, &record) != 0)
            throw std::runtime_error("push failed");
    }
    // Builds a list that reads exactly as `rows`.
    static void fill_in_order(record_list &target, const std::vector<row> &rows)
    {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            target.push(*it);
    }
    std::vector<row> rows() const
    {
        std::vector<row> out;
        for (const exectl_list_entry *entry = list.head; entry; entry = entry->next)
            out.push_back({entry->fpath ? entry->fpath : "(null)", entry->hash ? entry->hash : "(null)",
                           entry->ftype, entry->dtype, entry->status});
        return out;
    }
};

// Every row of the table in rowid order, read by the test's own connection.
inline std::vector<row> table_rows(const std::string &db_path = EXECTL_DB_PATH)
{
    sqlite3 *db = nullptr;
    std::vector<row> out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + db_path);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT fpath, hash, ftype, dtype, status FROM exectl_list ORDER BY rowid", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                       reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)),
                       sqlite3_column_int(statement, 2), sqlite3_column_int(statement, 3),
                       sqlite3_column_int(statement, 4)});
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

}  // namespace wlist_test
