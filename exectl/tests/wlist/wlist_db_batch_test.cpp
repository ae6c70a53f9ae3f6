// Write batches fed row by row, as the boot-time service feeds one list after another,
// against real SQLite files made from the shipped schema (inside the test sandbox).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exectl_wlist_db.h"
#include "wlist_data_test_util.h"
#include "wlist_db_batch.h"

namespace {

using exectl::write_batch;
using exectl::write_op;
using wlist_test::row;

row scanned(const std::string &path, char digit, int ftype = EXECTL_FTYPE_EXEC)
{
    return {path, wlist_test::hex_hash(digit), ftype, EXECTL_DTYPE_SCAN, EXECTL_STATUS_NORMAL};
}

bool add(write_batch &batch, const row &r)
{
    const exectl_obj record{const_cast<char *>(r.fpath.c_str()), const_cast<char *>(r.hash.c_str()), r.ftype,
                            r.dtype, r.status};
    return batch.add(record);
}

class WlistDbBatch : public testing::Test {
protected:
    void SetUp() override { wlist_test::create_database(); }
};

// Three lists in a row, the middle one with a row the schema refuses: only that list
// is lost, its failure is told once, and the other lists' rows stand in the order
// they were added.
TEST_F(WlistDbBatch, FailingRowRollsBackOnlyItsOwnBatch)
{
    const std::vector<row> first{scanned("/l1/c", 'c'), scanned("/l1/b", 'b'), scanned("/l1/a", 'a')};
    const std::vector<row> second{scanned("/l2/b", 'b'), scanned("/l2/bad", 'd', 9), scanned("/l2/a", 'a')};
    const std::vector<row> third{scanned("/l3/b", 'b', EXECTL_FTYPE_SO), scanned("/l3/a", 'a', EXECTL_FTYPE_KO)};

    write_batch one(write_op::insert, "_wlist_db_option");
    for (const row &r : first)
        EXPECT_TRUE(add(one, r));
    EXPECT_TRUE(one.commit());

    testing::internal::CaptureStderr();
    write_batch two(write_op::insert, "_wlist_db_option");
    EXPECT_TRUE(add(two, second[0]));
    EXPECT_FALSE(add(two, second[1]));
    EXPECT_FALSE(add(two, second[2]));  // refused: the batch has failed
    EXPECT_FALSE(two.commit());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "_wlist_db_option: constraint failed\n");
    EXPECT_EQ(two.error_code(), SQLITE_CONSTRAINT);

    write_batch three(write_op::insert, "_wlist_db_option");
    for (const row &r : third)
        EXPECT_TRUE(add(three, r));
    EXPECT_TRUE(three.commit());

    std::vector<row> expected = first;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(wlist_test::table_rows(), expected);
}

// The rows of an open batch are one transaction: nobody sees them before the commit,
// and a batch dropped without one leaves the database as it was.
TEST_F(WlistDbBatch, RowsExistOnlyOnceCommitted)
{
    {
        write_batch dropped(write_op::insert, "_wlist_db_option");
        EXPECT_TRUE(add(dropped, scanned("/gone/a", 'a')));
        EXPECT_TRUE(add(dropped, scanned("/gone/b", 'b')));
        // The exclusive transaction keeps readers out while it lasts.
        sqlite3 *reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(EXECTL_DB_PATH, &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM exectl_list;", nullptr, nullptr, nullptr), SQLITE_BUSY);
        sqlite3_close(reader);
    }
    EXPECT_TRUE(wlist_test::table_rows().empty());

    write_batch kept(write_op::insert, "_wlist_db_option");
    EXPECT_TRUE(add(kept, scanned("/kept/a", 'a')));
    EXPECT_TRUE(kept.commit());
    EXPECT_EQ(wlist_test::table_rows(), std::vector<row>{scanned("/kept/a", 'a')});
}

// A list whose every line was dropped gets no row, so its batch never begins: it
// neither waits for nor fails on a database that is locked or missing.
TEST_F(WlistDbBatch, BatchWithoutRowsTouchesNothing)
{
    {
        wlist_test::exclusive_lock lock;
        write_batch empty(write_op::insert, "_wlist_db_option");
        EXPECT_TRUE(empty.commit());
        EXPECT_FALSE(empty.failed());
    }
    std::filesystem::remove(EXECTL_DB_PATH);
    testing::internal::CaptureStderr();
    write_batch empty(write_op::insert, "_wlist_db_option");
    EXPECT_TRUE(empty.commit());
    EXPECT_FALSE(std::filesystem::exists(EXECTL_DB_PATH));

    // With a row, the missing database fails the batch, without a line (as the
    // exported batches do not report a database that cannot be opened).
    write_batch one(write_op::insert, "_wlist_db_option");
    EXPECT_FALSE(add(one, scanned("/a", 'a')));
    EXPECT_EQ(one.error_code(), -1);
    EXPECT_FALSE(one.commit());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(EXECTL_DB_PATH));
}

}  // namespace
