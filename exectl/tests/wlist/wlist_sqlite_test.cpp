// The SQLite layer: opening without creating, read-only connections, table reads in
// a transaction, and the busy/locked retry rule against a real second connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exectl_sqlite.h"
#include "wlist_data_test_util.h"

namespace fs = std::filesystem;

namespace {

// Every test reopens this one file, and SetUp recreates it first.
const std::string db_path = "/var/lib/wlist-sqlite-test/test.db";

// Opens db_path for the lifetime of a test. It uses EXPECT, not ASSERT, so a failed open leaves
// handle null and the test goes on. Writable defaults to 1.
struct Connection {
    sqlite3 *handle = nullptr;
    explicit Connection(int writable = 1)
    {
        EXPECT_EQ(connect_sqlite_with_perm(db_path.c_str(), &handle, writable), 0);
    }
    ~Connection() { disconnect_sqlite(handle); }
};

// Each test starts from a fresh database whose table t holds three rows, one of them with a NULL
// name, so rowids 1 to 3 are taken.
class WlistSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlist_test::create_database(db_path);
        wlist_test::exec_sql(db_path, "CREATE TABLE t(name TEXT, n INTEGER);"
                                      "INSERT INTO t VALUES('one', 1), ('two', 2), (NULL, 3);");
    }
};

// Records what the retrieve callback was given: every cell in call order and each row number.
// row_count and column_count are overwritten on each call, so they hold the last call's values.
struct Collected {
    std::vector<std::string> cells;
    std::vector<int> row_numbers;
    int row_count = 0;
    int column_count = 0;
};

// Row callback for sqlite_retrieve, called once per row. A NULL cell is stored as the text "NULL",
// and the column names (last argument) are ignored.
void collect(void *context, int row_count, int column_count, char **values, int row_number, char **)
{
    auto *collected = static_cast<Collected *>(context);
    collected->row_count = row_count;
    collected->column_count = column_count;
    collected->row_numbers.push_back(row_number);
    for (int c = 0; c < column_count; ++c)
        collected->cells.push_back(values[c] ? values[c] : "NULL");
}

}  // namespace

TEST_F(WlistSqlite, ConnectNeverCreatesADatabase)
{
    const std::string missing = "/var/lib/wlist-sqlite-test/missing.db";
    // The handle is preset to a non-null sentinel, so the following check proves that a failed
    // connect clears it.
    sqlite3 *handle = reinterpret_cast<sqlite3 *>(0x1);
    EXPECT_EQ(connect_sqlite(missing.c_str(), &handle), -1);
    EXPECT_EQ(handle, nullptr);
    handle = reinterpret_cast<sqlite3 *>(0x1);
    EXPECT_EQ(connect_sqlite_with_perm(missing.c_str(), &handle, 0), -1);
    EXPECT_EQ(handle, nullptr);
    // Neither the default nor the read-only connect may leave a new file behind at the missing
    // path.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(connect_sqlite(nullptr, &handle), -1);
    EXPECT_EQ(connect_sqlite(db_path.c_str(), nullptr), -1);
}

TEST_F(WlistSqlite, ReadOnlyConnectionRefusesWrites)
{
    Connection read_only(0);
    EXPECT_EQ(sqlite_exec_sql(read_only.handle, "INSERT INTO t VALUES('x', 9);"), SQLITE_READONLY);
    Connection writable(1);
    EXPECT_EQ(sqlite_insert(writable.handle, "INSERT INTO t VALUES('x', 9);"), SQLITE_OK);
    // SetUp's three rows took rowids 1 to 3, so the inserted row gets 4.
    EXPECT_EQ(sqlite_get_auto_increment_ID(writable.handle), 4);
}

TEST_F(WlistSqlite, RetrieveCallsBackOncePerRowInsideATransaction)
{
    Connection db;
    Collected collected;
    EXPECT_EQ(sqlite_retrieve(db.handle, "SELECT name, n FROM t ORDER BY n", collect, &collected), SQLITE_OK);
    EXPECT_EQ(collected.row_count, 3);
    EXPECT_EQ(collected.column_count, 2);
    // Row numbers passed to the callback count from 1.
    EXPECT_EQ(collected.row_numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(collected.cells, (std::vector<std::string>{"one", "1", "two", "2", "NULL", "3"}));
    // Autocommit back at 1 means sqlite_retrieve's own transaction was committed, not left open.
    EXPECT_EQ(sqlite3_get_autocommit(db.handle), 1);  // committed

    Collected none;
    EXPECT_EQ(sqlite_retrieve_whitout_transaction(db.handle, "SELECT name FROM t WHERE n > 5", collect, &none),
              SQLITE_OK);
    // A query with no rows returns SQLITE_OK without ever calling the callback.
    EXPECT_TRUE(none.row_numbers.empty());
}

TEST_F(WlistSqlite, FailedRetrieveReportsItsErrorAndRollsBack)
{
    Connection db;
    Collected collected;
    EXPECT_EQ(sqlite_retrieve(db.handle, "SELECT nothing FROM missing_table", collect, &collected), SQLITE_ERROR);
    EXPECT_TRUE(collected.row_numbers.empty());
    EXPECT_EQ(sqlite3_get_autocommit(db.handle), 1);  // no transaction left open
    // BEGIN would fail inside an open transaction, so its success confirms the failed retrieve
    // rolled back.
    EXPECT_EQ(sqlite_begin(db.handle), SQLITE_OK);
    EXPECT_EQ(sqlite_rollback(db.handle), SQLITE_OK);
}

TEST_F(WlistSqlite, ErrorAccessors)
{
    Connection db;
    EXPECT_EQ(sqlite_update(db.handle, "UPDATE missing SET a = 1"), SQLITE_ERROR);
    EXPECT_EQ(get_last_err_code(db.handle), SQLITE_ERROR);
    // The message is SQLite's own text for the failed statement on this connection.
    EXPECT_EQ(std::string(get_last_err_msg(db.handle)), "no such table: missing");
    EXPECT_EQ(std::string(get_sqlite_err_msg(SQLITE_BUSY)), "database is locked");
    EXPECT_EQ(std::string(get_sqlite_err_msg(SQLITE_CONSTRAINT)), "constraint failed");
}

TEST_F(WlistSqlite, StatementHelpersBindAndRead)
{
    Connection db;
    sqlite3_stmt *statement = nullptr;
    // Placeholders are numbered from 1: the first takes the name, the second the number.
    ASSERT_EQ(sqlite_prepare_stmt(db.handle, "SELECT name, n FROM t WHERE name = ? OR n = ?", &statement), SQLITE_OK);
    const char *name = "two";
    ASSERT_EQ(sqlite_bind_text_stmt(statement, 1, name), SQLITE_OK);
    ASSERT_EQ(sqlite_bind_int_stmt(statement, 2, 3), SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite_step_stmt(statement) == SQLITE_ROW) {
        const unsigned char *text = sqlite_column_text_stmt(statement, 0);
        rows.push_back((text ? reinterpret_cast<const char *>(text) : "NULL") + std::string("/") +
                       std::to_string(sqlite_column_int_stmt(statement, 1)));
    }
    // "two" matches by name and the NULL-named row matches by n = 3, while "one" matches neither.
    EXPECT_EQ(rows, (std::vector<std::string>{"two/2", "NULL/3"}));
    EXPECT_EQ(sqlite_reset_stmt(statement), SQLITE_OK);
    // The statement has only two placeholders, so binding index 3 gives SQLITE_RANGE.
    EXPECT_EQ(sqlite_bind_int_stmt(statement, 3, 1), SQLITE_RANGE);
    EXPECT_EQ(sqlite_finalize_stmt(statement), SQLITE_OK);
}

TEST_F(WlistSqlite, WholeTextsWaitOutALockThatEndsWithinTheRetries)
{
    // With ts as the pause between tries, 300 retries at 5 ms span about 1.5 s, well past the
    // release at 150 ms.
    ts = {0, 5'000'000};
    Connection db;
    wlist_test::exclusive_lock lock(db_path);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        lock.release();
    });
    EXPECT_EQ(sqlite_begin_exclusive(db.handle), SQLITE_OK);
    releaser.join();
    EXPECT_EQ(sqlite_commit(db.handle), SQLITE_OK);
}

TEST_F(WlistSqlite, PreparationWaitsOutALockToo)
{
    ts = {0, 5'000'000};
    Connection db;  // a fresh connection: preparing must read the locked schema
    wlist_test::exclusive_lock lock(db_path);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        lock.release();
    });
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite_prepare_stmt(db.handle, "SELECT n FROM t", &statement), SQLITE_OK);
    releaser.join();
    sqlite_finalize_stmt(statement);
}

TEST_F(WlistSqlite, LockOutlastingTheRetriesIsReported)
{
    // At 1 ms a pause, the 300 retries run out in about 300 ms while the lock is never released,
    // so both calls report SQLITE_BUSY.
    ts = {0, 1'000'000};
    Connection db;
    wlist_test::exclusive_lock lock(db_path);
    EXPECT_EQ(sqlite_begin_exclusive(db.handle), SQLITE_BUSY);
    Collected collected;
    EXPECT_EQ(sqlite_retrieve_whitout_transaction(db.handle, "SELECT n FROM t", collect, &collected), SQLITE_BUSY);
}

// SQLite calls a connection's busy handler once each time an attempt meets the lock;
// answering 0 makes that attempt fail at once, so the calls count the attempts.
TEST_F(WlistSqlite, BusyTextIsTriedOnceAndThen300TimesMore)
{
    // No pause between tries keeps the test fast. SetUp's lock waits are bypassed by the handler,
    // so each attempt fails at once. 301 is the first try plus 300 retries.
    ts = {0, 0};
    Connection db;
    int attempts = 0;
    sqlite3_busy_handler(
        db.handle,
        [](void *counter, int) {
            ++*static_cast<int *>(counter);
            return 0;
        },
        &attempts);
    wlist_test::exclusive_lock lock(db_path);
    EXPECT_EQ(sqlite_begin_exclusive(db.handle), SQLITE_BUSY);
    EXPECT_EQ(attempts, 301);

    // A failure that is not busy or locked is not repeated.
    attempts = 0;
    Collected collected;
    EXPECT_EQ(sqlite_retrieve_whitout_transaction(db.handle, "SELECT nothing FROM missing_table", collect, &collected),
              SQLITE_ERROR);
    // A missing table fails before any lock is met, so the handler is never called and no retry
    // happens.
    EXPECT_EQ(attempts, 0);
}

TEST_F(WlistSqlite, StepIsNeverRepeated)
{
    // Were the step retried, the lock's release during the retries would let it
    // succeed; made once, it meets the lock and fails.
    ts = {0, 10'000'000};
    Connection db;
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite_prepare_stmt(db.handle, "SELECT n FROM t", &statement), SQLITE_OK);
    wlist_test::exclusive_lock lock(db_path);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.release();
    });
    // The single step meets the lock and reports SQLITE_BUSY before the release at 100 ms.
    EXPECT_EQ(sqlite_step_stmt(statement), SQLITE_BUSY);
    releaser.join();
    sqlite_finalize_stmt(statement);
}
