// Whitelist database speed: a 100,000-row batch insert through wlist_db_insert into the
// shipped schema against the same rows inserted into a plain table with only a unique
// path index (one transaction, one prepared statement: the floor any schema with one
// row per path pays), and lookups by path on a small and a large whitelist. The ratio of
// the two inserts is the cost of the schema's checks, ordering and view; compare both
// the wall ("Time") and CPU columns. Writes a database at a path given by
// WLIST_BENCH_DB (default /var/tmp/wlist-bench/exectl.db) and points the library there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "exectl_sqlite.h"
#include "exectl_wlist_db.h"
#include "wlist_data_test_util.h"

namespace {

std::string bench_db()
{
    const char *path = std::getenv("WLIST_BENCH_DB");
    return path ? path : "/var/tmp/wlist-bench/exectl.db";
}

std::string path_of(int i)
{
    return "/usr/lib/x86_64-linux-gnu/package" + std::to_string(i % 997) + "/lib" + std::to_string(i) + ".so.1";
}

void build_list(exectl_obj_list *list, int rows)
{
    const std::string hash = wlist_test::hex_hash('7');
    for (int i = rows - 1; i >= 0; --i) {
        std::string path = path_of(i);
        exectl_obj record{path.data(), const_cast<char *>(hash.c_str()), EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 0};
        exectl_list_entry_create(list, &record);
    }
}

void fresh_database(const std::string &path)
{
    static std::string current;
    wlist_test::create_database(path);
    current = path;
    EXECTL_DB_PATH = current.c_str();
}

void BM_wlist_db_insert(benchmark::State &state)
{
    const std::string path = bench_db();
    exectl_obj_list list{nullptr};
    build_list(&list, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fresh_database(path);
        state.ResumeTiming();
        if (wlist_db_insert(&list) != 0)
            state.SkipWithError("wlist_db_insert failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    exectl_objs_free(&list);
}

// The reference: the same rows into a plain table whose only extra is the unique index
// on the path, in one transaction with one prepared statement.
void BM_plain_table_insert(benchmark::State &state)
{
    const std::string path = bench_db();
    exectl_obj_list list{nullptr};
    build_list(&list, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        wlist_test::exec_sql(path, "CREATE TABLE plain(fpath TEXT, hash TEXT, ftype INTEGER, dtype INTEGER,"
                                   " status INTEGER);"
                                   "CREATE UNIQUE INDEX plain_fpath ON plain(fpath);");
        state.ResumeTiming();
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO plain(hash, ftype, fpath, dtype, status) VALUES(?, ?, ?, ?, ?)", -1,
                           &statement, nullptr);
        for (const exectl_list_entry *e = list.head; e; e = e->next) {
            sqlite3_reset(statement);
            sqlite3_bind_text(statement, 1, e->hash, -1, SQLITE_STATIC);
            sqlite3_bind_int(statement, 2, e->ftype);
            sqlite3_bind_text(statement, 3, e->fpath, -1, SQLITE_STATIC);
            sqlite3_bind_int(statement, 4, e->dtype);
            sqlite3_bind_int(statement, 5, e->status);
            if (sqlite3_step(statement) != SQLITE_DONE)
                state.SkipWithError("insert failed");
        }
        sqlite3_finalize(statement);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    exectl_objs_free(&list);
}

void BM_wlist_load_by_path(benchmark::State &state)
{
    const std::string path = bench_db();
    const int rows = static_cast<int>(state.range(0));
    fresh_database(path);
    exectl_obj_list list{nullptr};
    build_list(&list, rows);
    wlist_db_insert(&list);
    exectl_objs_free(&list);
    int i = 0;
    for (auto _ : state) {
        std::string wanted = path_of((i++ * 7919) % rows);
        exectl_obj record{nullptr, nullptr, 0, 0, 0};
        if (wlist_load_by_path(wanted.c_str(), &record) != 0 || record.fpath == nullptr)
            state.SkipWithError("lookup failed");
        exectl_obj_free(&record);
    }
}

}  // namespace

BENCHMARK(BM_wlist_db_insert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_plain_table_insert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_wlist_load_by_path)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
