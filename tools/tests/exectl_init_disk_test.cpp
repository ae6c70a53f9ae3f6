// The boot-time service on a list directory that is a real disk file system (a small
// ext4 image), which hands the inode number of a removed list to the next list written:
// a list saved during a run, or after a run was cut short in its clean-up, must never
// be taken for the one that was read.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "exectl_init_fixture.h"
#include "ext4_image.h"
#include "open_gate.h"
#include "stop_point.h"

namespace {

using namespace exectl_init_test;
using tools_test::open_gate;

class ExectlInitOnDisk : public ExectlInit, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ExectlInit::SetUp();
        disk_.emplace(tmp_dir);
    }
    void TearDown() override { disk_.reset(); }

    bool update() const { return GetParam(); }

    std::vector<row> rows_with(const std::vector<row> &scanned_rows) const
    {
        std::vector<row> expected = scanned_rows;
        if (update())
            expected.push_back(seeded);
        return sorted(expected);
    }

private:
    std::optional<tools_test::ext4_image> disk_;
};

// Two saves while the service measures what it read: the second one's list takes the
// number of the list that was read. It waits for the next start all the same.
TEST_P(ExectlInitOnDisk, ListsSavedDuringTheRunWaitForTheNextStart)
{
    if (!open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    const auto read = program("/opt/disk/read");
    const auto first = program("/opt/disk/first");
    const auto second = program("/opt/disk/second");
    save_scan_list({read}, update());

    {
        open_gate gate({read}, open_gate::hold_first_open());
        child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
        ASSERT_EQ(gate.wait_held(), service.pid());
        save_scan_list({first}, update());
        save_scan_list({second}, update());
        gate.release();
        EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    }

    const std::string list = update() ? "scan_up_list" : "scan_list";
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{list});
    EXPECT_EQ(label_test::read_lines(tmp_dir / list), std::vector<std::string>{second});
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
    const std::vector<row> rows_now = sorted(rows());
    EXPECT_EQ(rows_now, update() ? rows_with({scanned(read, EXECTL_FTYPE_EXEC), scanned(second, EXECTL_FTYPE_EXEC)})
                                 : rows_with({scanned(second, EXECTL_FTYPE_EXEC)}));
}

// Killed after removing its list but before dropping its record; one save follows, and
// its list takes the number the record names. The next start reads it.
TEST_P(ExectlInitOnDisk, AListSavedAfterACrashInTheCleanUpIsRead)
{
    const auto first = program("/opt/disk/first");
    const auto second = program("/opt/disk/second");
    save_scan_list({first}, update());
    {
        child_process service(EXECTL_INIT_PROGRAM, service_argv({}),
                              service_environment(std::nullopt, {tarvo_test::stop_point_preload(),
                                                                 tarvo_test::stop_point_at("unlinkat", 2)}));
        ASSERT_TRUE(service.wait_stopped());
        ASSERT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{".exectl-init.consumed"});
        service.signal(SIGKILL);
        EXPECT_EQ(service.wait().status, -1);
    }
    save_scan_list({second}, update());

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(sorted(rows()), update() ? rows_with({scanned(first, EXECTL_FTYPE_EXEC), scanned(second, EXECTL_FTYPE_EXEC)})
                                       : rows_with({scanned(second, EXECTL_FTYPE_EXEC)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExectlInitOnDisk, testing::Bool(),
                         [](const auto &info) { return info.param ? "Update" : "Full"; });

}  // namespace
