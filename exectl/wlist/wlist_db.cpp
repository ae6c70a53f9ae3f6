// The whitelist database: write batches in one exclusive transaction, and loaders
// that read rows into record lists. Every value reaches SQLite as a bound parameter;
// the SQL texts are fixed.
//
// Each call opens its own connection and closes it before returning, so calls from
// several threads or processes meet only in SQLite's locking. A batch is all or
// nothing: the first row that fails rolls back every row before it. A load either
// pushes all rows it read onto the caller's list or, when reading fails part-way,
// pushes none and fails.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "c_guard.h"
#include "exectl_sqlite.h"
#include "exectl_wlist_db.h"
#include "ownership.h"
#include "wlist_db_batch.h"

const char *EXECTL_DB_PATH = "/etc/zrexectl/db/exectl.db";

namespace {

using exectl::write_op;

#define EXECTL_VIEW "exectl_whitelist_view"

constexpr const char *sql_load_all = "SELECT fpath, hash, ftype, dtype, status FROM " EXECTL_VIEW " order by ctime desc";
constexpr const char *sql_load_by_path = "SELECT fpath, hash, ftype, dtype, status FROM " EXECTL_VIEW " WHERE fpath = ?";
constexpr const char *sql_load_by_pattern =
    "SELECT fpath, hash, ftype, dtype, status FROM " EXECTL_VIEW " WHERE fpath like ? order by ctime desc";
constexpr const char *sql_hash_by_path = "SELECT hash FROM " EXECTL_VIEW " WHERE fpath = ?";
constexpr const char *sql_clear = "DELETE FROM exectl_list";

#undef EXECTL_VIEW

struct connection_close {
    void operator()(sqlite3 *handle) const { disconnect_sqlite(handle); }
};
using connection = std::unique_ptr<sqlite3, connection_close>;

struct statement_finalize {
    void operator()(sqlite3_stmt *statement) const { sqlite_finalize_stmt(statement); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalize>;

using c_string = exectl::heap_string;

connection open_database()
{
    sqlite3 *handle = nullptr;
    if (connect_sqlite(EXECTL_DB_PATH, &handle) != 0)
        return nullptr;
    return connection(handle);
}

// One batch: every record of the list in list order; an empty list commits an empty
// transaction.
int wlist_operate(exectl::write_batch &batch, exectl_obj_list *records)
{
    if (!batch.begin())
        return -1;
    for (const exectl_list_entry *entry = records->head; entry != nullptr; entry = entry->next) {
        const exectl_obj record{entry->fpath, entry->hash, entry->ftype, entry->dtype, entry->status};
        if (!batch.add(record))
            return -1;
    }
    return batch.commit() ? 0 : -1;
}

// The batch prints its own failure line, naming `function`.
int run_batch(const char *function, exectl_obj_list *records, write_op op)
{
    if (records == nullptr) {
        errno = EINVAL;
        return -1;
    }
    exectl::write_batch batch(op, function);
    return wlist_operate(batch, records);
}

int _wlist_db_option(exectl_obj_list *records, write_op op)
{
    return run_batch("_wlist_db_option", records, op);
}

char *copy_column(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite_column_text_stmt(statement, column);
    return text != nullptr ? strdup(reinterpret_cast<const char *>(text)) : nullptr;
}

struct prepared_query {
    connection db;
    statement_ptr statement;
};

// Opens the database and prepares `sql_text` with `bound` as its only parameter (none
// when NULL); `bound` must outlive the reading.
bool prepare_query(prepared_query &query, const char *sql_text, const char *bound, int *error_code)
{
    query.db = open_database();
    if (!query.db) {
        *error_code = -1;
        return false;
    }
    sqlite3_stmt *raw = nullptr;
    int result = sqlite_prepare_stmt(query.db.get(), sql_text, &raw);
    query.statement.reset(raw);
    if (result == SQLITE_OK && bound != nullptr)
        result = sqlite_bind_text_stmt(raw, 1, bound);
    if (result != SQLITE_OK) {
        *error_code = result;
        return false;
    }
    return true;
}

// Reads rows into `records`. The rows are collected on a list of their own first and
// put in front of the caller's nodes only when reading ran to the end.
int wlist_retrive_objs_record(const char *sql_text, int nbind, const char *bind, exectl_obj_list *records,
                              int *error_code)
{
    if (records == nullptr || (nbind > 0 && bind == nullptr)) {
        errno = EINVAL;
        *error_code = -EINVAL;
        return -1;
    }
    prepared_query query;
    if (!prepare_query(query, sql_text, nbind > 0 ? bind : nullptr, error_code))
        return -1;

    exectl_obj_list read{nullptr};
    exectl_list_entry *oldest_read = nullptr;
    int count = 0;
    int result;
    while ((result = sqlite_step_stmt(query.statement.get())) == SQLITE_ROW) {
        c_string fpath(copy_column(query.statement.get(), 0));
        c_string hash(copy_column(query.statement.get(), 1));
        exectl_obj row{fpath.get(), hash.get(), sqlite_column_int_stmt(query.statement.get(), 2),
                       sqlite_column_int_stmt(query.statement.get(), 3),
                       sqlite_column_int_stmt(query.statement.get(), 4)};
        // A row that cannot be pushed (a NULL fpath or hash) still counts.
        if (exectl_list_entry_create(&read, &row) == 0 && oldest_read == nullptr)
            oldest_read = read.head;
        ++count;
    }
    if (result != SQLITE_DONE) {
        *error_code = result;
        exectl_objs_free(&read);
        return -1;
    }
    if (oldest_read != nullptr) {
        oldest_read->next = records->head;
        records->head = read.head;
    }
    *error_code = 0;
    return count;
}

int _wlist_load_all_by_table(exectl_obj_list *records)
{
    int error_code = 0;
    return wlist_retrive_objs_record(sql_load_all, 0, nullptr, records, &error_code);
}

int _wlist_load_by_table(const char *fragment, exectl_obj_list *records)
{
    if (fragment == nullptr || records == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Built without a length limit: a fragment cut to fit a buffer would match
    // other paths.
    std::string pattern = std::string("%") + fragment + "%";
    int error_code = 0;
    return wlist_retrive_objs_record(sql_load_by_pattern, 1, pattern.c_str(), records, &error_code);
}

int _wlist_load_by_path(const char *file_path, exectl_obj *record)
{
    if (file_path == nullptr || record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    prepared_query query;
    int error_code = 0;
    if (!prepare_query(query, sql_load_by_path, file_path, &error_code))
        return -1;

    // The last row read wins; copies of earlier rows are released as they are
    // replaced, and `record` changes only once reading has succeeded.
    bool found = false;
    c_string fpath;
    c_string hash;
    int ftype = 0, dtype = 0, status = 0;
    int result;
    while ((result = sqlite_step_stmt(query.statement.get())) == SQLITE_ROW) {
        found = true;
        fpath.reset(copy_column(query.statement.get(), 0));
        hash.reset(copy_column(query.statement.get(), 1));
        ftype = sqlite_column_int_stmt(query.statement.get(), 2);
        dtype = sqlite_column_int_stmt(query.statement.get(), 3);
        status = sqlite_column_int_stmt(query.statement.get(), 4);
    }
    if (result != SQLITE_DONE)
        return -1;
    if (found) {
        record->fpath = fpath.release();
        record->hash = hash.release();
        record->ftype = ftype;
        record->dtype = dtype;
        record->status = status;
    }
    return 0;
}

}  // namespace

int wlist_db_insert(exectl_obj_list *records) noexcept
{
    return _wlist_db_option(records, write_op::insert);
}

int wlist_db_update(exectl_obj_list *records) noexcept
{
    return _wlist_db_option(records, write_op::update);
}

int wlist_db_delete(exectl_obj_list *records) noexcept
{
    return _wlist_db_option(records, write_op::remove);
}

int wlist_db_update_status(exectl_obj_list *records) noexcept
{
    return run_batch("wlist_db_update_status", records, write_op::status);
}

int wlist_db_clear(void) noexcept
{
    connection db = open_database();
    if (!db)
        return -1;
    return sqlite_delete(db.get(), sql_clear);
}

int wlist_load(const char *fragment, exectl_obj_list *records) noexcept
{
    return exectl::c_guard([&] { return _wlist_load_by_table(fragment, records); }, -1);
}

int wlist_load_by_path(const char *file_path, exectl_obj *record) noexcept
{
    return _wlist_load_by_path(file_path, record);
}

int wlist_load_all(exectl_obj_list *records) noexcept
{
    return _wlist_load_all_by_table(records) < 0 ? -1 : 0;
}

int wlist_load_all_counts(exectl_obj_list *records) noexcept
{
    return _wlist_load_all_by_table(records);
}

char *wlist_get_hash_by_path(const char *file_path) noexcept
{
    if (file_path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    prepared_query query;
    int error_code = 0;
    if (!prepare_query(query, sql_hash_by_path, file_path, &error_code))
        return nullptr;
    c_string hash;
    int result;
    while ((result = sqlite_step_stmt(query.statement.get())) == SQLITE_ROW)
        hash.reset(copy_column(query.statement.get(), 0));
    if (result != SQLITE_DONE)
        return nullptr;
    return hash.release();
}
