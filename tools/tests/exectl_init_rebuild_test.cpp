// The boot-time service and the other users of the whitelist, end to end: a full
// rebuild replaces the whitelist in one step, so others see the old whitelist whole
// until the new one is committed whole; the service waits out other users'
// transactions (any user may hold a read transaction: the database is readable by all);
// rows added while it runs stay; and an incomplete full set writes nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "exectl_init_fixture.h"
#include "exectl_wlist.h"
#include "nobody_process.h"
#include "open_gate.h"

namespace {

using namespace exectl_init_test;
using tools_test::open_gate;
using wlist_ops_test::PrintTo;  // parameters print as their names

// The service, stopped at its first pause: only SQLite's wait for another user of the
// database pauses it.
child_process service_stopping_when_it_waits()
{
    return service_stopping_at("usleep", 1);
}

class ExectlInitBothModes : public ExectlInit, public in_both_modes {};

std::vector<fs::path> programs(const std::string &tag, int count)
{
    std::vector<fs::path> made;
    for (int i = 0; i < count; ++i)
        made.push_back(program("/opt/" + tag + "/prog" + std::to_string(i)));
    return made;
}

std::vector<row> scanned_programs(const std::vector<fs::path> &paths)
{
    std::vector<row> rows;
    for (const fs::path &path : paths)
        rows.push_back(scanned(path, EXECTL_FTYPE_EXEC));
    return sorted(rows);
}

std::vector<std::string> strings(const std::vector<fs::path> &paths)
{
    return {paths.begin(), paths.end()};
}

// Held in the open of the last file it measures, the service has the rest of the rows
// in hand: others still read the old whitelist, whole.
TEST_F(ExectlInit, OthersSeeTheOldWhitelistWholeUntilTheRebuildIsCommitted)
{
    if (!open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    const std::vector<fs::path> set = programs("whole", 8);
    save_scan_list(strings(set));

    open_gate gate({set.front()}, open_gate::hold_first_open());
    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    ASSERT_EQ(gate.wait_held(), service.pid());
    EXPECT_EQ(rows(), std::vector{seeded});
    gate.release();

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(sorted(rows()), scanned_programs(set));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// Another user's read transaction that is open when the service commits is waited
// out, in full and in update mode.
TEST_P(ExectlInitBothModes, AReadersTransactionIsWaitedOut)
{
    const std::vector<fs::path> set = programs("reader", 3);
    save_scan_list(strings(set), update());
    // User nobody holds a read transaction, as a status tool listing the whitelist does.
    sqlite3 *db = nullptr;  // in the reader's own process
    exectl_test::nobody_process reader(
        [&] {
            return sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                   sqlite3_exec(db, "BEGIN; SELECT count(*) FROM exectl_whitelist_view;", nullptr, nullptr,
                                nullptr) == SQLITE_OK;
        },
        [&] { return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; });
    ASSERT_TRUE(reader.holding());

    child_process service = service_stopping_when_it_waits();
    ASSERT_TRUE(service.wait_stopped());
    EXPECT_TRUE(reader.finish());
    service.signal(SIGCONT);

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(sorted(rows()), rows_with(scanned_programs(set)));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// Another writer's transaction is waited out too, and a row it adds while the service
// measures is no row the rebuild replaces.
TEST_P(ExectlInitBothModes, AnotherWritersTransactionIsWaitedOutAndItsRowStays)
{
    const std::vector<fs::path> set = programs("writer", 3);
    save_scan_list(strings(set), update());
    const auto added = program("/opt/writer/added");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string insert = "BEGIN IMMEDIATE; INSERT INTO exectl_whitelist_view (hash, ftype, fpath, dtype, status) "
                               "VALUES ('" + std::string(64, 'b') + "', 1, '" + added.string() + "', 1, 0);";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    child_process service = service_stopping_when_it_waits();
    ASSERT_TRUE(service.wait_stopped());
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    service.signal(SIGCONT);
    sqlite3_close(db);

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    std::vector<row> expected = rows_with(scanned_programs(set));
    expected.push_back({added, std::string(64, 'b'), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL});
    EXPECT_EQ(sorted(rows()), sorted(expected));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExectlInitBothModes, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Update" : "Full"; });

// A full set of which one part cannot be read writes nothing: the old whitelist stays
// whole with the rows added since, and the set waits.
TEST_F(ExectlInit, AnIncompleteFullSetWritesNothing)
{
    label_test::fake_processor_count(2);
    const scan_set set = make_set("incomplete", 2, 2);
    save_scan_list(set.paths);
    // Reading the process's own memory at offset 0 fails with EIO.
    fs::remove(tmp_dir / "scan_list_1");
    fs::create_symlink("/proc/self/mem", tmp_dir / "scan_list_1");
    const auto added = program("/opt/incomplete/added");
    ASSERT_EQ(exectl_wlist_add(added.c_str()), 0);
    const std::vector<row> before = rows();
    const auto entries = label_test::dir_entries(tmp_dir);

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(rows(), before);
    EXPECT_EQ(label_test::dir_entries(tmp_dir), entries);
    EXPECT_EQ(error_log(3),
              (std::vector<std::string>{"cannot read the scan list /etc/zrexectl/tmp/scan_list_1: Input/output error",
                                        "not every full scan list could be read: the whitelist is not rebuilt",
                                        kept_line}));
}

}  // namespace
