// The parallel many-file add over a tree where crafted xz files sit among genuine
// ones, on all processors: unpacking them side by side must cost the process no more
// /tmp and memory than unpacking one file may, and every genuine file gets its row.
// The add runs in a process of its own, whose peak memory the kernel reports when it
// ends; a full /tmp shows as unpacking failures in the system log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "syslog_listener.h"
#include "unpack_budget_scenario.h"
#include "wlist_data_test_util.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace unpack_budget_scenario;
using wlist_test::row;

const fs::path tree = "/opt/wlist-budget";

class WlistOpsUnpackBudget : public testing::TestWithParam<scenario> {};

TEST_P(WlistOpsUnpackBudget, CraftedFilesCostNoMoreThanOneFileMayAndGenuineFilesGetTheirRows)
{
    const exectl_test::small_tmp tmp = tmp_of(GetParam().tmp_room);
    wlist_test::create_database();
    const file_set files = make_files(tree, GetParam(), WLIST_FIXTURE_DIR "/object.o", WLIST_OPS_FIXTURE_PROG);
    tarvo_test::SyslogListener log;

    exectl_test::child_process adder(WLIST_ADD_TREE_PROG, {WLIST_ADD_TREE_PROG, tree});
    // The files admitted are labelled: the genuine ones.
    EXPECT_EQ(adder.wait(), (exectl_test::run_result{0, std::to_string(files.genuine.size()) + "\n", ""}));

    std::vector<row> expected;
    for (const genuine_file &file : files.genuine)
        expected.push_back({file.path, wlist_ops_test::sm3_of(exectl_test::read_file(file.path)), file.ftype,
                            EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL});
    std::vector<row> rows = wlist_test::table_rows();
    std::ranges::sort(expected, {}, &row::fpath);
    std::ranges::sort(rows, {}, &row::fpath);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(out_of_room(log.messages_before_marker()), std::vector<std::string>{});
    EXPECT_LT(adder.peak_resident_bytes(), peak_memory_bound);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WlistOpsUnpackBudget, testing::ValuesIn(scenarios),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
