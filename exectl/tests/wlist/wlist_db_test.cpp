// The whitelist database functions against real SQLite files made from the shipped
// schema at the system's path (inside the test sandbox).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "exectl_sqlite.h"
#include "exectl_wlist_db.h"
#include "wlist_data_test_util.h"

using wlist_test::exclusive_lock;
using wlist_test::record_list;
using wlist_test::row;

namespace {

// Builds a row whose digest is `hex_hash(digit)`. The defaults (executable, whitelist origin,
// normal status) let most tests give only a path and a digit, and the same row serves as input and
// as expected output.
row make_row(const std::string &path, char digit, int ftype = EXECTL_FTYPE_EXEC, int dtype = EXECTL_DTYPE_WLIST,
             int status = EXECTL_STATUS_NORMAL)
{
    return {path, wlist_test::hex_hash(digit), ftype, dtype, status};
}

// `fill_in_order` keeps the vector's order in the list, so the order of writing is the order the
// tests expect back. The ASSERT ends only this helper on failure, not the calling test.
void insert_rows(const std::vector<row> &rows)
{
    record_list records;
    record_list::fill_in_order(records, rows);
    ASSERT_EQ(wlist_db_insert(&records.list), 0);
}

// Reads the whole whitelist into a fresh list and turns it into rows; a failed load is flagged by
// the EXPECT but still returns whatever rows the list holds.
std::vector<row> load_all()
{
    record_list records;
    EXPECT_EQ(wlist_load_all(&records.list), 0);
    return records.rows();
}

// Each fixture test starts from a new database built from the shipped schema at `EXECTL_DB_PATH`;
// the plain TEST cases further down build or remove their own.
class WlistDb : public ::testing::Test {
protected:
    void SetUp() override { wlist_test::create_database(); }
};

}  // namespace

TEST_F(WlistDb, InsertedRowsLoadBackOldestFirstInBatchOrder)
{
    // Thousands of rows written within a few milliseconds: the listing must still
    // follow the order of writing exactly.
    std::vector<row> rows;
    // The values cycle through digests 0-f, file types 1-4, origins 0-1 and statuses 0-3, all of
    // which the schema accepts (type 9, origin 2 and status 4 are refused below). For example, i =
    // 5 gives digest '5', type 2, origin 1, status 1.
    for (int i = 0; i < 2000; ++i)
        rows.push_back(make_row("/usr/bin/p" + std::to_string(i), "0123456789abcdef"[i % 16], 1 + i % 4, i % 2, i % 4));
    insert_rows(rows);
    EXPECT_EQ(load_all(), rows);

    record_list counted;
    // This loader returns the number of rows it read, here 2000, and must give the same order as
    // `wlist_load_all`.
    EXPECT_EQ(wlist_load_all_counts(&counted.list), 2000);
    EXPECT_EQ(counted.rows(), rows);
}

// The stored ctime (3, 1, 2) runs against the order of insertion, so only an order by ctime,
// oldest first, yields a, b, c. The pattern "/" matches every path, so the pattern loader must
// order the same way.
TEST_F(WlistDb, StoredCtimeDecidesTheOrder)
{
    // Rows written in the order 3, 1, 2 of their stored ctime.
    wlist_test::exec_sql(EXECTL_DB_PATH,
                         "INSERT INTO exectl_list(fpath, hash, ftype, dtype, status, ctime) VALUES"
                         "('/c', '" + wlist_test::hex_hash('c') + "', 1, 1, 0, 3),"
                         "('/a', '" + wlist_test::hex_hash('a') + "', 1, 1, 0, 1),"
                         "('/b', '" + wlist_test::hex_hash('b') + "', 1, 1, 0, 2);");
    std::vector<row> expected = {make_row("/a", 'a'), make_row("/b", 'b'), make_row("/c", 'c')};
    EXPECT_EQ(load_all(), expected);
    record_list by_pattern;
    EXPECT_EQ(wlist_load("/", &by_pattern.list), 3);
    EXPECT_EQ(by_pattern.rows(), expected);
}

// The second insert carries the same path with a new digest, type, origin and status. The expected
// list puts /bin/b first because the replaced /bin/a is now the newest row.
TEST_F(WlistDb, InsertOfAnExistingPathReplacesItsRow)
{
    insert_rows({make_row("/bin/a", 'a'), make_row("/bin/b", 'b')});
    insert_rows({make_row("/bin/a", 'f', EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 0)});
    // One row per path, and the re-added path is now the newest.
    std::vector<row> expected = {make_row("/bin/b", 'b'), make_row("/bin/a", 'f', EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 0)};
    EXPECT_EQ(load_all(), expected);
    // `table_rows` reads the table itself, which shows the old row was replaced and not merely
    // hidden by the view.
    EXPECT_EQ(wlist_test::table_rows().size(), 2u);
}

TEST_F(WlistDb, EmptyBatchesSucceedAndWriteNothing)
{
    exectl_obj_list empty{nullptr};
    EXPECT_EQ(wlist_db_insert(&empty), 0);
    EXPECT_EQ(wlist_db_update(&empty), 0);
    EXPECT_EQ(wlist_db_delete(&empty), 0);
    EXPECT_EQ(wlist_db_update_status(&empty), 0);
    EXPECT_TRUE(wlist_test::table_rows().empty());
    // errno is cleared first so the check proves that the null list itself sets EINVAL.
    errno = 0;
    EXPECT_EQ(wlist_db_insert(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Each bad row sits between two good ones. The good row written before it must be rolled back too,
// so only the earlier batch's /bin/old remains.
TEST_F(WlistDb, FailingRowRollsBackTheWholeBatchAndNamesTheError)
{
    insert_rows({make_row("/bin/old", '0')});
    struct Case {
        const char *name;
        row bad;
    };
    // One case per check of the schema: file type, digest alphabet at its start and at its end,
    // digest length on either side, origin, status and an empty path.
    const Case cases[] = {
        {"file type 9", make_row("/bin/2", '2', 9)},
        {"hash not hexadecimal", {"/bin/2", std::string(64, 'g'), 1, 1, 0}},
        {"hash not hexadecimal at its end", {"/bin/2", std::string(63, 'a') + "g", 1, 1, 0}},
        {"hash too short", {"/bin/2", "abc", 1, 1, 0}},
        {"hash too long", {"/bin/2", std::string(65, 'a'), 1, 1, 0}},
        {"origin 2", make_row("/bin/2", '2', 1, 2)},
        {"status 4", make_row("/bin/2", '2', 1, 1, 4)},
        {"empty path", make_row("", '2')},
    };
    for (const Case &c : cases) {
        record_list records;
        // The database is not reset between cases, so each case also checks that the case before
        // it left nothing behind.
        record_list::fill_in_order(records, {make_row("/bin/1", '1'), c.bad, make_row("/bin/3", '3')});
        testing::internal::CaptureStderr();
        EXPECT_EQ(wlist_db_insert(&records.list), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "_wlist_db_option: constraint failed\n") << c.name;
        EXPECT_EQ(load_all(), std::vector<row>{make_row("/bin/old", '0')}) << c.name;
    }
}

TEST_F(WlistDb, UpdateDeleteAndStatusChangeWorkByPath)
{
    insert_rows({make_row("/bin/a", 'a'), make_row("/bin/b", 'b'), make_row("/bin/c", 'c')});

    record_list update;
    record_list::fill_in_order(update, {make_row("/bin/b", 'e', EXECTL_FTYPE_SCRIPT, EXECTL_DTYPE_SCAN, 1)});
    EXPECT_EQ(wlist_db_update(&update.list), 0);

    // A status change reads only fpath and status: a node without a digest will do.
    record_list status;
    // `calloc` zeroes the node, so its hash and next are null and the list holds this single
    // entry.
    auto *node = static_cast<exectl_list_entry *>(std::calloc(1, sizeof(exectl_list_entry)));
    node->fpath = strdup("/bin/c");
    node->status = 3;
    status.list.head = node;
    EXPECT_EQ(wlist_db_update_status(&status.list), 0);

    record_list remove;
    // Delete matches by path alone: the digest 'x' differs from the stored 'a' and is not even
    // hexadecimal, yet the row goes.
    record_list::fill_in_order(remove, {make_row("/bin/a", 'x')});
    EXPECT_EQ(wlist_db_delete(&remove.list), 0);

    std::vector<row> expected = {make_row("/bin/b", 'e', EXECTL_FTYPE_SCRIPT, EXECTL_DTYPE_SCAN, 1),
                                 make_row("/bin/c", 'c', EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, 3)};
    EXPECT_EQ(load_all(), expected);
}

// A path with no row makes update, status change and delete affect nothing, and each still returns
// 0.
TEST_F(WlistDb, WritesOfPathsWithoutARowSucceedWithoutChange)
{
    insert_rows({make_row("/bin/a", 'a')});
    record_list missing;
    record_list::fill_in_order(missing, {make_row("/bin/none", 'b', 2, 0, 1)});
    EXPECT_EQ(wlist_db_update(&missing.list), 0);
    EXPECT_EQ(wlist_db_update_status(&missing.list), 0);
    EXPECT_EQ(wlist_db_delete(&missing.list), 0);
    EXPECT_EQ(load_all(), std::vector<row>{make_row("/bin/a", 'a')});
}

// The first change (status 2) is valid and the second (status 9) is not. The whole batch rolls
// back, so /bin/a keeps status 0, and the message carries this function's name rather than the
// insert's.
TEST_F(WlistDb, StatusChangeOutsideTheSchemaFailsWithItsOwnName)
{
    insert_rows({make_row("/bin/a", 'a'), make_row("/bin/b", 'b')});
    record_list status;
    record_list::fill_in_order(status, {make_row("/bin/a", 'a', 1, 1, 2), make_row("/bin/b", 'b', 1, 1, 9)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(wlist_db_update_status(&status.list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wlist_db_update_status: constraint failed\n");
    EXPECT_EQ(load_all(), (std::vector<row>{make_row("/bin/a", 'a'), make_row("/bin/b", 'b')}));
}

// The fragment is matched anywhere in the path with SQL LIKE, so "bin" also finds /usr/sbin/Init,
// and '_' and '%' act as wildcards, as the cases show.
TEST_F(WlistDb, LoadByPatternFollowsLike)
{
    insert_rows({make_row("/usr/bin/ls", '1'), make_row("/usr/sbin/Init", '2'), make_row("/opt/tool", '3'),
                 make_row("/opt/a_b", '4'), make_row("/opt/axb", '5')});
    struct Case {
        const char *fragment;
        std::vector<std::string> paths;  // oldest first
    };
    const Case cases[] = {
        {"bin", {"/usr/bin/ls", "/usr/sbin/Init"}},
        {"", {"/usr/bin/ls", "/usr/sbin/Init", "/opt/tool", "/opt/a_b", "/opt/axb"}},
        {"INIT", {"/usr/sbin/Init"}},         // ASCII case is ignored
        {"a_b", {"/opt/a_b", "/opt/axb"}},    // '_' is a wildcard
        {"opt%o", {"/opt/tool"}},             // so is '%'
        {"nothing", {}},
    };
    for (const Case &c : cases) {
        record_list records;
        // The return value is the number of rows loaded, checked against the expected path count.
        EXPECT_EQ(wlist_load(c.fragment, &records.list), static_cast<int>(c.paths.size())) << c.fragment;
        std::vector<std::string> paths;
        for (const row &r : records.rows())
            paths.push_back(r.fpath);
        EXPECT_EQ(paths, c.paths) << c.fragment;
    }
    record_list records;
    errno = 0;
    EXPECT_EQ(wlist_load(nullptr, &records.list), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(wlist_load("bin", nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The loaded rows, themselves oldest first, go in front of the row the list already held, which
// ends up last.
TEST_F(WlistDb, LoadsPutNewRowsInFrontOfWhatTheListHeld)
{
    insert_rows({make_row("/bin/a", 'a'), make_row("/bin/b", 'b')});
    record_list records;
    records.push(make_row("/held", 'f'));
    EXPECT_EQ(wlist_load_all_counts(&records.list), 2);
    EXPECT_EQ(records.rows(), (std::vector<row>{make_row("/bin/a", 'a'), make_row("/bin/b", 'b'), make_row("/held", 'f')}));
}

// An empty table gives a return of 0 and leaves the head null. A null list is refused with EINVAL
// before any read.
TEST_F(WlistDb, EmptyWhitelistLoadsNothing)
{
    record_list records;
    EXPECT_EQ(wlist_load_all_counts(&records.list), 0);
    EXPECT_EQ(wlist_load_all(&records.list), 0);
    EXPECT_EQ(records.list.head, nullptr);
    errno = 0;
    EXPECT_EQ(wlist_load_all(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Lookups by path are exact: "/bin/" finds nothing though it prefixes both rows, and "/bin/abc"
// finds nothing though "/bin/ab" exists.
TEST_F(WlistDb, LoadByPathAndHashByPath)
{
    insert_rows({make_row("/bin/a", 'a', EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 2), make_row("/bin/ab", 'b')});

    exectl_obj record{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(wlist_load_by_path("/bin/a", &record), 0);
    ASSERT_NE(record.fpath, nullptr);
    EXPECT_STREQ(record.fpath, "/bin/a");
    EXPECT_EQ(std::string(record.hash), wlist_test::hex_hash('a'));
    EXPECT_EQ(record.ftype, EXECTL_FTYPE_SO);
    EXPECT_EQ(record.dtype, EXECTL_DTYPE_SCAN);
    EXPECT_EQ(record.status, 2);
    exectl_obj_free(&record);

    // No row: 0 and the record untouched.
    exectl_obj untouched{nullptr, nullptr, 7, 8, 9};
    EXPECT_EQ(wlist_load_by_path("/bin/", &untouched), 0);
    EXPECT_EQ(untouched.fpath, nullptr);
    EXPECT_EQ(untouched.hash, nullptr);
    EXPECT_EQ(untouched.ftype, 7);

    char *hash = wlist_get_hash_by_path("/bin/ab");
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(std::string(hash), wlist_test::hex_hash('b'));
    std::free(hash);
    EXPECT_EQ(wlist_get_hash_by_path("/bin/abc"), nullptr);

    errno = 0;
    EXPECT_EQ(wlist_get_hash_by_path(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(wlist_load_by_path(nullptr, &record), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(wlist_load_by_path("/bin/a", nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A path carrying SQL text and one carrying both quote kinds must be stored, found, matched and
// deleted as plain values. After the hostile path is deleted, the other two rows remain.
TEST_F(WlistDb, PathsAreValuesNeverSql)
{
    const std::string hostile = "/tmp/x'); DELETE FROM exectl_list; --";
    const std::string quoted = "/tmp/it's \"here\"";
    insert_rows({make_row("/bin/keep", 'a'), make_row(hostile, 'b'), make_row(quoted, 'c')});
    EXPECT_EQ(load_all().size(), 3u);
    char *hash = wlist_get_hash_by_path(hostile.c_str());
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(std::string(hash), wlist_test::hex_hash('b'));
    std::free(hash);
    record_list found;
    EXPECT_EQ(wlist_load("it's \"", &found.list), 1);
    record_list remove;
    record_list::fill_in_order(remove, {make_row(hostile, 'b')});
    EXPECT_EQ(wlist_db_delete(&remove.list), 0);
    EXPECT_EQ(load_all(), (std::vector<row>{make_row("/bin/keep", 'a'), make_row(quoted, 'c')}));
}

TEST_F(WlistDb, ClearEmptiesTheTable)
{
    insert_rows({make_row("/bin/a", 'a'), make_row("/bin/b", 'b')});
    EXPECT_EQ(wlist_db_clear(), 0);
    EXPECT_TRUE(wlist_test::table_rows().empty());
}

// Unlike the batch writers, which answer -1, clear returns the SQLite code itself. It gives
// `SQLITE_BUSY` while the lock is held and `SQLITE_OK` once it is gone, though a missing database
// still gives -1 (see below).
TEST_F(WlistDb, ClearAnswersWithTheSqliteResult)
{
    insert_rows({make_row("/bin/a", 'a')});
    // A 100 µs pause between retries keeps the wait against the held lock short.
    ts = {0, 100'000};
    {
        exclusive_lock lock;
        EXPECT_EQ(wlist_db_clear(), SQLITE_BUSY);
    }
    EXPECT_EQ(wlist_test::table_rows().size(), 1u);
    EXPECT_EQ(wlist_db_clear(), SQLITE_OK);
    EXPECT_TRUE(wlist_test::table_rows().empty());
}

// A schema of the implementer's choice may allow several rows of one path and rows
// without a digest: the loaders must cope with both.
TEST(WlistDbLooseSchema, RowsWithoutDigestCountAndTheLastRowOfAPathWins)
{
    // The table built here has no checks, no unique path and no ordering rules.
    std::filesystem::create_directories("/etc/zrexectl/db");
    std::filesystem::remove(EXECTL_DB_PATH);
    wlist_test::exec_sql(EXECTL_DB_PATH,
                         "CREATE TABLE exectl_list(fpath TEXT, hash TEXT, ftype INT, dtype INT, status INT, ctime INT);"
                         "CREATE VIEW exectl_whitelist_view AS SELECT * FROM exectl_list;"
                         "INSERT INTO exectl_list VALUES"
                         "('/bin/dup', '" + wlist_test::hex_hash('1') + "', 1, 1, 0, 1),"
                         "('/bin/nohash', NULL, 1, 1, 0, 2),"
                         "(NULL, '" + wlist_test::hex_hash('3') + "', 1, 1, 0, 3),"
                         "('/bin/dup', '" + wlist_test::hex_hash('2') + "', 2, 0, 1, 4),"
                         "('/bin/nullhash', NULL, 3, 0, 2, 5);");

    record_list records;
    // The return counts all five rows. The list read back holds only the two rows with both a path
    // and a digest, the older /bin/dup first.
    EXPECT_EQ(wlist_load_all_counts(&records.list), 5);
    EXPECT_EQ(records.rows(), (std::vector<row>{make_row("/bin/dup", '1'), make_row("/bin/dup", '2', 2, 0, 1)}));
    record_list dup;
    EXPECT_EQ(wlist_load("dup", &dup.list), 2);

    exectl_obj record{nullptr, nullptr, 0, 0, 0};
    // The lookup returns the ctime-4 row of /bin/dup, the newest of its two rows.
    EXPECT_EQ(wlist_load_by_path("/bin/dup", &record), 0);
    ASSERT_NE(record.hash, nullptr);
    EXPECT_EQ(std::string(record.hash), wlist_test::hex_hash('2'));
    EXPECT_EQ(record.ftype, 2);
    EXPECT_EQ(record.dtype, 0);
    EXPECT_EQ(record.status, 1);
    exectl_obj_free(&record);

    char *hash = wlist_get_hash_by_path("/bin/dup");
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(std::string(hash), wlist_test::hex_hash('2'));
    std::free(hash);
    EXPECT_EQ(wlist_get_hash_by_path("/bin/nullhash"), nullptr);

    // A row found without a digest still fills the record, with a NULL hash.
    exectl_obj no_hash{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(wlist_load_by_path("/bin/nullhash", &no_hash), 0);
    EXPECT_STREQ(no_hash.fpath, "/bin/nullhash");
    EXPECT_EQ(no_hash.hash, nullptr);
    EXPECT_EQ(no_hash.ftype, 3);
    EXPECT_EQ(no_hash.status, 2);
    exectl_obj_free(&no_hash);
}

// A missing database fails every call with -1 or null, prints nothing, leaves the list empty and
// does not create the file.
TEST(WlistDbMissing, EveryOperationFailsAndNothingIsCreated)
{
    std::filesystem::create_directories("/etc/zrexectl/db");
    std::filesystem::remove(EXECTL_DB_PATH);
    record_list records;
    records.push(make_row("/bin/a", 'a'));
    exectl_obj record{nullptr, nullptr, 0, 0, 0};

    testing::internal::CaptureStderr();
    EXPECT_EQ(wlist_db_clear(), -1);
    EXPECT_EQ(wlist_db_insert(&records.list), -1);
    EXPECT_EQ(wlist_db_update(&records.list), -1);
    EXPECT_EQ(wlist_db_delete(&records.list), -1);
    EXPECT_EQ(wlist_db_update_status(&records.list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // an unopenable database is not reported

    record_list loaded;
    EXPECT_EQ(wlist_load_all(&loaded.list), -1);
    EXPECT_EQ(wlist_load_all_counts(&loaded.list), -1);
    EXPECT_EQ(wlist_load("", &loaded.list), -1);
    EXPECT_EQ(wlist_load_by_path("/bin/a", &record), -1);
    EXPECT_EQ(wlist_get_hash_by_path("/bin/a"), nullptr);
    EXPECT_EQ(loaded.list.head, nullptr);
    EXPECT_FALSE(std::filesystem::exists(EXECTL_DB_PATH));
}

// The lock is released after 200 ms, well within the 1.5 s of retries, so the insert goes through
// once the lock is gone.
TEST_F(WlistDb, BusyDatabaseIsWaitedOutWithinTheRetries)
{
    ts = {0, 5'000'000};  // 300 retries: about 1.5 s of patience
    exclusive_lock lock;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lock.release();
    });
    record_list records;
    records.push(make_row("/bin/a", 'a'));
    EXPECT_EQ(wlist_db_insert(&records.list), 0);
    releaser.join();
    EXPECT_EQ(load_all(), std::vector<row>{make_row("/bin/a", 'a')});
}

TEST_F(WlistDb, BusyDatabaseFailsWhenTheRetriesRunOut)
{
    insert_rows({make_row("/bin/a", 'a')});
    // 1 ms times 300 retries gives about 0.3 s, while the lock is held throughout, so the insert
    // gives up and reports "database is locked".
    ts = {0, 1'000'000};
    exclusive_lock lock;
    record_list records;
    records.push(make_row("/bin/b", 'b'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(wlist_db_insert(&records.list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "_wlist_db_option: database is locked\n");
    record_list loaded;
    // Readers are shut out by the held lock as well: the load fails and the digest lookup returns
    // null. After release, only the earlier row is there.
    EXPECT_EQ(wlist_load_all(&loaded.list), -1);
    EXPECT_EQ(wlist_get_hash_by_path("/bin/a"), nullptr);
    lock.release();
    EXPECT_EQ(load_all(), std::vector<row>{make_row("/bin/a", 'a')});
}

TEST_F(WlistDb, ReadErrorPartWayFailsTheLoadAndLeavesTheList)
{
    // Enough rows for many table pages; then the oldest rows' pages are overwritten,
    // so a newest-first read gets some rows before it meets the damage.
    std::vector<row> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(make_row("/usr/lib/some/rather/long/path/to/make/pages/fill/file" + std::to_string(i), 'a'));
    insert_rows(rows);
    // Leaving write-ahead mode, if the schema uses it, moves all rows into the main file, so the
    // bytes read and damaged below are the whole database.
    wlist_test::exec_sql(EXECTL_DB_PATH, "PRAGMA journal_mode=DELETE;");
    std::string bytes = wlist_test::read_file(EXECTL_DB_PATH);
    const std::size_t page = 4096;
    std::size_t pages = bytes.size() / page;
    ASSERT_GT(pages, 40u);
    // Overwrites pages from index 8 up to a third of the file, keeping the first page (header and
    // schema) and its neighbours readable. With the minimum of 41 pages, that is pages 8 to 12.
    for (std::size_t p = 8; p < pages / 3; ++p)
        std::fill(bytes.begin() + static_cast<long>(p * page), bytes.begin() + static_cast<long>((p + 1) * page), '\xA5');
    wlist_test::write_file(EXECTL_DB_PATH, bytes);

    // The damage really shows part-way: a plain read yields rows, then an error.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(EXECTL_DB_PATH, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT fpath, hash FROM exectl_whitelist_view order by ctime desc", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    int read_rows = 0;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        ++read_rows;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    ASSERT_GT(read_rows, 0);
    // Rows first and then a result other than `SQLITE_DONE` confirm that the damage is met
    // part-way through the read.
    ASSERT_NE(result, SQLITE_DONE);

    record_list records;
    records.push(make_row("/held", 'f'));
    EXPECT_EQ(wlist_load_all(&records.list), -1);
    EXPECT_EQ(wlist_load_all_counts(&records.list), -1);
    EXPECT_EQ(wlist_load("file", &records.list), -1);
    // Each failed load leaves the list as it was before the call: only the held row, with none of
    // the rows read before the error.
    EXPECT_EQ(records.rows(), std::vector<row>{make_row("/held", 'f')});
}
