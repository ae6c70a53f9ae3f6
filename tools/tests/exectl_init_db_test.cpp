// The boot-time service's connection to the whitelist database: a rebuild's
// transaction, however large, never refuses readers before its commit, and replaces
// exactly the rows that existed when it began.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "exectl_init_db.h"
#include "wlist_data_test_util.h"

namespace {

using wlist_test::row;

const std::string db_path = "/etc/zrexectl/db/exectl.db";

// Every path of the whitelist, read by another connection as the library reads: one
// attempt, no waiting. Nothing when the reader was refused.
std::optional<std::vector<std::string>> paths_read_by_another_connection()
{
    sqlite3 *db = nullptr;
    std::optional<std::vector<std::string>> paths;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT fpath FROM exectl_whitelist_view ORDER BY ctime", -1, &statement,
                               nullptr) == SQLITE_OK) {
            paths.emplace();
            int result;
            while ((result = sqlite3_step(statement)) == SQLITE_ROW)
                paths->emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            if (result != SQLITE_DONE)
                paths.reset();
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return paths;
}

class WhitelistWriter : public testing::Test {
protected:
    void SetUp() override
    {
        wlist_test::create_database(db_path);
        for (const char *path : {"/old/a", "/old/b"})
            wlist_test::exec_sql(db_path, "INSERT INTO exectl_whitelist_view (hash, ftype, fpath, dtype, status) "
                                          "VALUES ('" + std::string(64, 'a') + "', 1, '" + path + "', 1, 0);");
        ASSERT_TRUE(writer.open()) << writer.error();
    }

    exectl_init::whitelist_writer writer;
};

// Far more rows than SQLite's page cache holds: readers still read the old whitelist
// until the commit, and the new one, whole, after it.
TEST_F(WhitelistWriter, ALargeRebuildRefusesNoReaderBeforeItsCommit)
{
    const std::optional<std::int64_t> newest = writer.newest_row();
    ASSERT_EQ(newest, 2);
    const std::string hash(64, 'c');
    std::vector<std::string> paths;
    for (int i = 0; i < 50000; ++i)
        paths.push_back("/new/" + std::string(150, 'x') + "/" + std::to_string(i));

    ASSERT_TRUE(writer.begin()) << writer.error();
    ASSERT_TRUE(writer.remove_rows_up_to(*newest)) << writer.error();
    for (const std::string &path : paths)
        ASSERT_TRUE(writer.insert(path.c_str(), hash.c_str(), 1)) << writer.error();
    EXPECT_EQ(paths_read_by_another_connection(), (std::vector<std::string>{"/old/a", "/old/b"}));
    ASSERT_TRUE(writer.commit()) << writer.error();

    EXPECT_EQ(paths_read_by_another_connection(), paths);
}

// Rows added by others after the newest row was noted lie above it and stay.
TEST_F(WhitelistWriter, ReplacesOnlyTheRowsUpToTheNewestNoted)
{
    const std::optional<std::int64_t> newest = writer.newest_row();
    ASSERT_TRUE(newest);
    wlist_test::exec_sql(db_path, "INSERT INTO exectl_whitelist_view (hash, ftype, fpath, dtype, status) "
                                  "VALUES ('" + std::string(64, 'b') + "', 1, '/added/meanwhile', 1, 0);");
    const std::string hash(64, 'c');

    ASSERT_TRUE(writer.begin());
    ASSERT_TRUE(writer.remove_rows_up_to(*newest));
    ASSERT_TRUE(writer.insert("/new/row", hash.c_str(), 2));
    ASSERT_TRUE(writer.commit());

    EXPECT_EQ(wlist_test::table_rows(db_path),
              (std::vector<row>{{"/added/meanwhile", std::string(64, 'b'), 1, 1, 0}, {"/new/row", hash, 2, 0, 0}}));
}

// A failed row ends nothing by itself; the caller's rollback leaves the whitelist as it was.
TEST_F(WhitelistWriter, ARolledBackRebuildLeavesTheWhitelistAsItWas)
{
    const std::string hash(64, 'c');
    ASSERT_TRUE(writer.begin());
    ASSERT_TRUE(writer.remove_rows_up_to(*writer.newest_row()));
    EXPECT_FALSE(writer.insert("/bad/hash", "not a digest", 1));
    EXPECT_EQ(writer.error(), "CHECK constraint failed: length(hash) = 64 AND ltrim(hash, '0123456789abcdefABCDEF') = ''");
    writer.rollback();

    EXPECT_EQ(paths_read_by_another_connection(), (std::vector<std::string>{"/old/a", "/old/b"}));
}

}  // namespace
