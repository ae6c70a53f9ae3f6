// From a program other than the security daemon every export is refused before
// anything else (the framework test and argument checks included), with a warning
// each, and the scene is not touched.
#include "admctl_fixture.h"

#include <syslog_listener.h>

#include <functional>

namespace admctl_test {
namespace {

// Run from the test program, not the daemon, every export must answer -4. Several calls also carry
// an argument another check would refuse, such as a NULL path or a user of 8 or 9. Only a caller
// check that runs first can then give -4 for all of them.
TEST(AdmctlCaller, EveryExportRefusesAnotherProgram) {
    prepare_scene_sandbox();
    admctl_scene().write();
    set_vext_status("0");
    const auto before = read_file(admctl_json);
    const AddonInfo info = addon(9);
    const std::vector<std::function<int()>> codes = {
        [&] { return tarvo_scene_admctl_get_status(info); },
        [&] { return tarvo_scene_admctl_get_status_from_conf(info); },
        [&] { return tarvo_scene_admctl_set_status(1, info); },
        [&] { return tarvo_scene_admctl_add_path_for_deny_all_user(nullptr, info); },
        [&] { return tarvo_scene_admctl_remove_path_from_deny_all_user("/usr/bin/su", info); },
        [&] { return tarvo_scene_admctl_add_path_for_user(8, "/usr/bin/su", info); },
        [&] { return tarvo_scene_admctl_remove_path_from_user(0, nullptr, info); },
    };
    using Getter = std::function<char**(int*)>;
    const std::vector<Getter> getters = {
        [&](int* count) { return tarvo_scene_admctl_get_deny_all_policy(count, info); },
        [&](int* count) { return tarvo_scene_admctl_get_user_policy(9, count, info); },
    };

    tarvo_test::SyslogListener listener;
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i](), -4) << "export #" << i;
    for (const Getter& get : getters) {
        // Starts at -7 so the test can see that a refused getter never writes the count.
        int count = -7;
        EXPECT_EQ(get(&count), nullptr);
        EXPECT_EQ(count, -7);
    }
    const std::size_t exports = codes.size() + getters.size();
    // Expects exactly one log line per refused export: seven codes plus two getters, nine in all.
    auto lines = listener.wait_for(exports);
    ASSERT_EQ(lines.size(), exports);
    for (const auto& line : lines) {
        EXPECT_EQ(log_texts({line})[0], "caller auth failed: " + own_program());
        // A syslog priority is facility times 8 plus severity. 44 carries severity 4 (warning),
        // while the invalid-user lines in the daemon test carry 43 (severity 3, error).
        EXPECT_EQ(log_priority(line), 44);
    }
    // The scene file must be unchanged byte for byte, so no refused export reached the store.
    EXPECT_EQ(read_file(admctl_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

}  // namespace
}  // namespace admctl_test
