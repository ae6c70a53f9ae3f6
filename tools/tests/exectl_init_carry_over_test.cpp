// The boot-time service's carry-over list, "scan_up_list.unmeasured": the paths a run
// could not measure wait in it for the next start, each once; it is the service's own,
// so a writer's marker does not hold it back; and a temporary of it that a killed run
// left is removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exectl_init_fixture.h"
#include "open_gate.h"

namespace {

using namespace exectl_init_test;
using tools_test::open_gate;
using wlist_ops_test::PrintTo;  // parameters print as their names

// The labelling library's marker of update lists it had not finished renaming into
// place when it crashed.
const std::string update_marker = ".scan_up_list.incomplete";

// Named by the carry-over and by a new update list, a path the service may not open
// waits once; measured once a start, it stays once.
TEST_F(ExectlInit, EachPathWaitsOnceHoweverManyListsNameIt)
{
    if (!open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    const auto denied = program("/opt/once/denied");
    const auto other = program("/opt/once/other");
    text(tmp_dir / unmeasured, denied.string() + "\n");
    save_scan_list({denied, other, denied}, true);
    open_gate gate({denied}, [](const std::string &, pid_t) { return false; });
    const std::string cannot_measure = "cannot measure " + denied.string() + ": Operation not permitted";

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
    EXPECT_EQ(error_log(3), std::vector<std::string>(3, cannot_measure));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{unmeasured});
    EXPECT_EQ(label_test::read_lines(tmp_dir / unmeasured), std::vector<std::string>{denied});

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
    EXPECT_EQ(error_log(4).back(), cannot_measure);
    EXPECT_EQ(label_test::read_lines(tmp_dir / unmeasured), std::vector<std::string>{denied});
    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(other, EXECTL_FTYPE_EXEC)}));
}

// A writer of update lists crashed between its renames: its lists wait behind its
// marker, but the carry-over is no writer's. An update run reads it; a full run
// supersedes it as it does every waiting update list.
struct marker_case {
    const char *name;
    bool full_set_waits;
};

class ExectlInitCarryOverBehindAMarker : public ExectlInit, public testing::WithParamInterface<marker_case> {};

TEST_P(ExectlInitCarryOverBehindAMarker, IsNoWritersList)
{
    const auto carried = program("/opt/marker/carried");
    const auto full = program("/opt/marker/full");
    text(tmp_dir / unmeasured, carried.string() + "\n");
    save_scan_list({program("/opt/marker/half-written")}, true);
    make_list(update_marker);
    if (GetParam().full_set_waits)
        save_scan_list({full});

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(sorted(rows()), GetParam().full_set_waits ? std::vector{scanned(full, EXECTL_FTYPE_EXEC)}
                                                        : sorted({seeded, scanned(carried, EXECTL_FTYPE_EXEC)}));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{update_marker, "scan_up_list"}));
}

INSTANTIATE_TEST_SUITE_P(Runs, ExectlInitCarryOverBehindAMarker,
                         testing::Values(marker_case{"UpdateRunReadsIt", false},
                                         marker_case{"FullRunSupersedesIt", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A run killed while it wrote the carry-over left its hidden temporary: the next start
// removes it, and leaves alone a temporary of the labelling library's, which may be in
// the middle of a save.
TEST_F(ExectlInit, AStaleCarryOverTemporaryIsRemovedAtTheStart)
{
    const std::string stale = "." + unmeasured + ".0123456789abcdef";
    const std::string writers = ".scan_up_list.0123456789abcdef";
    text(tmp_dir / stale, "/opt/stale/path\n");
    text(tmp_dir / writers, "/opt/writer/path\n");

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_FALSE(fs::exists(tmp_dir / stale));
    EXPECT_TRUE(fs::exists(tmp_dir / writers));
}

}  // namespace
