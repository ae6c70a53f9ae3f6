// From a program other than the security daemon, the five checked exports are
// refused with a warning each, while the other seven work.
#include "static_measure_fixture.h"

#include <syslog_listener.h>

#include <functional>

namespace static_measure_test {
namespace {

// The test runs as the test program itself, not the daemon. It proves that exactly the five
// checked exports refuse, each with one warning, and that the other seven still read and edit the
// scene.
TEST(StaticMeasureCaller, OnlyStatusAndMeasuredFileEditsCheckTheCaller) {
    prepare_scene_sandbox();
    write_scene({.permission = R"(["read"])", .files = R"(["/usr/bin/true"])"});
    // Snapshot the scene file so the refusals can be shown to write nothing.
    const auto before = read_file(sm_json);
    const AddonInfo info = addon(1);
    const std::vector<std::function<int()>> refused = {
        [&] { return tarvo_scene_static_measure_get_status(info); },
        [&] { return tarvo_scene_static_measure_get_status_from_conf(info); },
        [&] { return tarvo_scene_static_measure_set_status(1, info); },
        [&] { return tarvo_scene_static_measure_add_by_path("/usr/bin/env", info); },
        [&] { return tarvo_scene_static_measure_remove_by_path("/usr/bin/true", info); },
    };
    // The listener starts after setup, so only lines from the refused calls are counted.
    tarvo_test::SyslogListener listener;
    // -4 is the PermissionDenied code, the same code error_test's table gives.
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i](), -4) << "export #" << i;
    auto lines = listener.wait_for(refused.size());
    ASSERT_EQ(lines.size(), refused.size());
    for (const auto& line : lines) {
        EXPECT_EQ(log_texts({line})[0], "caller auth failed: " + own_program());
        // 44 is warning severity in syslog's facility*8+severity encoding (5*8+4); refusals are
        // not logged at error level.
        EXPECT_EQ(log_priority(line), 44);
    }
    EXPECT_EQ(read_file(sm_json), before);
    // No merge, compile or deploy call was recorded, so a refusal reaches no policy step.
    EXPECT_TRUE(tarvo_test::standin_calls().empty());

    int count = 0;
    char** files = tarvo_scene_static_measure_get_policy_for_path(&count, info);
    EXPECT_EQ(take_list(files, count), std::vector<std::string>{"/usr/bin/true"});
    EXPECT_EQ(tarvo_scene_static_measure_add_by_kmod_file("/lib/modules/x.ko", info), 0);
    EXPECT_EQ(tarvo_scene_static_measure_add_by_checkpoint(3, info), 0);
    char** kmods = tarvo_scene_static_measure_get_policy_for_kmod_file(&count, info);
    EXPECT_EQ(take_list(kmods, count), std::vector<std::string>{"/lib/modules/x.ko"});
    char** checkpoints = tarvo_scene_static_measure_get_policy_for_checkpoint(&count, info);
    // "read" was already in the scene, and checkpoint 3's "exec" was appended after it.
    EXPECT_EQ(take_list(checkpoints, count), (std::vector<std::string>{"read", "exec"}));
    EXPECT_EQ(tarvo_scene_static_measure_remove_by_checkpoint(1, info), 0);
    EXPECT_EQ(tarvo_scene_static_measure_remove_by_kmod_file("/lib/modules/x.ko", info), 0);
    // A null path is an invalid parameter, -1, and is not a caller refusal.
    EXPECT_EQ(tarvo_scene_static_measure_add_by_kmod_file(nullptr, info), -1);
    std::size_t warnings = 0;
    // Only warning-level lines are counted across everything logged so far, so the successful
    // calls and the -1 must add none.
    for (const auto& line : listener.messages()) warnings += log_priority(line) == 44;
    EXPECT_EQ(warnings, refused.size()) << "no further caller warnings";
}

}  // namespace
}  // namespace static_measure_test
