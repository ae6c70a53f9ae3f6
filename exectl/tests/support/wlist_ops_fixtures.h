// Fixtures shared by the whitelist-operation tests and benchmarks: a whitelist database
// made from the shipped schema, files with fixed times, labels read back raw, and an
// independent SM3 reference (one EVP call over bytes held in memory).
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exectl_test_files.h"
#include "labels.h"

namespace wlist_ops_test {

namespace fs = std::filesystem;

inline constexpr const char *db_path = "/etc/zrexectl/db/exectl.db";

// Test parameters print as their names in test output. gtest finds this only through
// the parameter type's namespace, so a test names it there: using wlist_ops_test::PrintTo;
template <typename Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

struct free_deleter {
    void operator()(char *text) const { std::free(text); }
};
// A string the library allocated for the caller to free.
using heap_text = std::unique_ptr<char, free_deleter>;

using exectl_test::read_file;
using exectl_test::write_file;

// Fixed, distinct times make the expected label bytes exact.
inline void set_mtime(const fs::path &path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path.string());
}

inline std::string sm3_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sm3(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

using exectl_test::cleared_label;
using exectl_test::current_label;
using exectl_test::label_bytes;
using exectl_test::read_label;
using exectl_test::write_label;

struct row {
    std::string fpath;
    std::string hash;
    int ftype = 0;
    int dtype = 0;
    int status = 0;
    bool operator==(const row &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const row &r) {
    return os << "{" << r.fpath << ", " << r.hash << ", ftype " << r.ftype << ", dtype " << r.dtype
              << ", status " << r.status << "}";
}

class database {
public:
    // A fresh database at the system path, made from the shipped schema.
    static void create(const std::string &schema_path) {
        fs::create_directories(fs::path(db_path).parent_path());
        fs::remove(db_path);
        database db(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(read_file(schema_path));
    }

    explicit database(int flags = SQLITE_OPEN_READWRITE) {
        if (sqlite3_open_v2(db_path, &handle_, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(handle_);
            throw std::runtime_error("cannot open the test database");
        }
    }
    ~database() { sqlite3_close_v2(handle_); }
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    void exec(const std::string &sql) {
        char *error = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("sql: " + text);
        }
    }

    // Straight from the table, so checks do not depend on the library's own loaders.
    std::vector<row> rows() {
        std::vector<row> result;
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(handle_, "SELECT fpath, hash, ftype, dtype, status FROM exectl_list ORDER BY fpath",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto text = [&](int column) {
                auto value = sqlite3_column_text(statement, column);
                return value ? std::string(reinterpret_cast<const char *>(value)) : std::string();
            };
            result.push_back({text(0), text(1), sqlite3_column_int(statement, 2),
                              sqlite3_column_int(statement, 3), sqlite3_column_int(statement, 4)});
        }
        sqlite3_finalize(statement);
        return result;
    }

    std::optional<row> row_of(const std::string &fpath) {
        for (auto &r : rows())
            if (r.fpath == fpath)
                return r;
        return std::nullopt;
    }

    sqlite3 *handle() { return handle_; }

private:
    sqlite3 *handle_ = nullptr;
};

}  // namespace wlist_ops_test
