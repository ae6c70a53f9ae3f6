// The boot-time service over a scan list where crafted xz files sit among genuine
// ones, on all processors: unpacking them side by side must cost the service no more
// /tmp and memory than unpacking one file may, every genuine file gets its row, and
// every file is settled, so nothing is kept for another start. The kernel reports the
// service's peak memory when it ends; a full /tmp shows as unpacking failures in the
// system log.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "exectl_init_test_util.h"
#include "exectl_xattr.h"
#include "label_test_util.h"
#include "syslog_listener.h"
#include "unpack_budget_scenario.h"
#include "wlist_data_test_util.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace exectl_init_test;
using namespace unpack_budget_scenario;
using wlist_test::row;

const fs::path list_dir = "/etc/zrexectl/tmp";
const fs::path db_path = "/etc/zrexectl/db/exectl.db";

class ExectlInitUnpackBudget : public testing::TestWithParam<scenario> {};

TEST_P(ExectlInitUnpackBudget, CraftedFilesCostNoMoreThanOneFileMayAndGenuineFilesGetTheirRows)
{
    const exectl_test::small_tmp tmp = tmp_of(GetParam().tmp_room);
    wlist_test::create_database(db_path);
    fs::create_directories(list_dir);
    // The labelling library writes scan lists only while the flag is on.
    exectl_test::write_file("/etc/zrexectl/.control", "1\n");
    const file_set files =
        make_files("/opt/init-budget", GetParam(), ELF_FIXTURE_DIR "/object.o", ELF_FIXTURE_DIR "/prog_pie");
    std::vector<std::string> listed(files.all.begin(), files.all.end());
    label_test::PathArray paths(listed);
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    tarvo_test::SyslogListener log;

    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));

    std::vector<row> expected;
    for (const genuine_file &file : files.genuine)
        expected.push_back({file.path, wlist_ops_test::sm3_of(exectl_test::read_file(file.path)), file.ftype,
                            EXECTL_DTYPE_SCAN, EXECTL_STATUS_NORMAL});
    std::vector<row> rows = wlist_test::table_rows(db_path);
    std::ranges::sort(expected, {}, &row::fpath);
    std::ranges::sort(rows, {}, &row::fpath);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(label_test::dir_entries(list_dir), std::vector<std::string>{});
    EXPECT_EQ(out_of_room(log.messages_before_marker()), std::vector<std::string>{});
    EXPECT_LT(service.peak_resident_bytes(), peak_memory_bound);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExectlInitUnpackBudget, testing::ValuesIn(scenarios),
                         [](const auto &info) { return std::string(info.param.name); });

// The budget is one per copy of the classification: a process that also loaded the
// whitelist library, which holds a copy of its own, would have two.
TEST(ExectlInitClassification, TheServiceHoldsOneCopyOfIt)
{
    fs::create_directories(list_dir);
    child_process service = service_stopping_at("flock", 1);
    ASSERT_TRUE(service.wait_stopped());
    std::vector<std::string> libraries;
    std::ifstream maps("/proc/" + std::to_string(service.pid()) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libtarvo2_") != std::string::npos)
            libraries.push_back(fs::path(line.substr(line.find('/'))).filename());
    service.signal(SIGCONT);
    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));

    std::ranges::sort(libraries);
    libraries.erase(std::unique(libraries.begin(), libraries.end()), libraries.end());
    EXPECT_EQ(libraries, std::vector<std::string>{"libtarvo2_exectl.so"});
}

}  // namespace
