// The administrator-control library through its C interface, run as the daemon: the
// shared status and path-list behaviour on module "admctl" and each user's list, and
// the user numbers.
#include "admctl_fixture.h"

#include <scene_library_cases.h>

namespace admctl_test {
namespace {

// Runs the shared status cases on module "admctl" through the three status exports.
INSTANTIATE_TEST_SUITE_P(Admctl, SceneStatus,
                         ::testing::Values(StatusExports{"admctl", admctl_scene(), tarvo_scene_admctl_get_status,
                                                         tarvo_scene_admctl_get_status_from_conf,
                                                         tarvo_scene_admctl_set_status}));

// Adapts the user-number exports to the shape the shared path-list cases take by capturing `user`
// in each lambda. Every shared case then runs once per user's list.
PathListExports user_list(std::uint32_t user, const char* variable) {
    return {std::string(variable),
            admctl_scene(),
            variable,
            [user](const char* path, AddonInfo info) { return tarvo_scene_admctl_add_path_for_user(user, path, info); },
            [user](const char* path, AddonInfo info) {
                return tarvo_scene_admctl_remove_path_from_user(user, path, info);
            },
            [user](int* count, AddonInfo info) { return tarvo_scene_admctl_get_user_policy(user, count, info); }};
}

// Five instances. "deny_all" and user 3 both name deny_all_user_cmd_list, so the shared cases
// check that list through both routes. Test names come from param.name: "deny_all" for the first
// and the variable name for each user list.
INSTANTIATE_TEST_SUITE_P(
    Admctl, ScenePathList,
    ::testing::Values(PathListExports{"deny_all", admctl_scene(), "deny_all_user_cmd_list",
                                      tarvo_scene_admctl_add_path_for_deny_all_user,
                                      tarvo_scene_admctl_remove_path_from_deny_all_user,
                                      tarvo_scene_admctl_get_deny_all_policy},
                      user_list(0, "only_root_cmd_list"), user_list(1, "only_secadm_cmd_list"),
                      user_list(2, "only_auditadm_cmd_list"), user_list(3, "deny_all_user_cmd_list")),
    [](const auto& info) { return info.param.name; });

class AdmctlUsers : public ::testing::Test {
protected:
    // Each test starts from a fresh sandbox with the literal admctl scene written to it.
    void SetUp() override {
        prepare_scene_sandbox();
        admctl_scene().write();
    }
};

// The trace shows one list behind two routes. Adding reboot through user 3 gives 0, and adding it
// again through deny-all gives -2, already present. Adding useradd for root leaves the deny-all
// list as just reboot. Removing reboot through deny-all gives 0, and removing it through user 3
// gives -3, already absent. Root's list keeps only useradd.
TEST_F(AdmctlUsers, UserThreeAndDenyAllAreOneList) {
    ASSERT_EQ(tarvo_scene_admctl_add_path_for_user(3, "/usr/bin/reboot", addon()), 0);
    EXPECT_EQ(tarvo_scene_admctl_add_path_for_deny_all_user("/usr/bin/reboot", addon()), -2);
    ASSERT_EQ(tarvo_scene_admctl_add_path_for_user(0, "/usr/sbin/useradd", addon()), 0);
    int count = 0;
    char** denied = tarvo_scene_admctl_get_deny_all_policy(&count, addon());
    EXPECT_EQ(take_list(denied, count), std::vector<std::string>{"/usr/bin/reboot"});
    EXPECT_EQ(tarvo_scene_admctl_remove_path_from_deny_all_user("/usr/bin/reboot", addon()), 0);
    EXPECT_EQ(tarvo_scene_admctl_remove_path_from_user(3, "/usr/bin/reboot", addon()), -3);
    EXPECT_EQ(variable_values(admctl_scene().module_document(), "only_root_cmd_list"),
              std::vector<std::string>{"/usr/sbin/useradd"});
}

// User 4 with addon(9) gives -1 and logs "invalid user id", so the user check comes before
// checked_context. A NULL path with user 7 gives -1 and no log line, because the text check runs
// first. The getter logs its own message and leaves count at -7. All three lines have priority 43
// (severity 3, error), and the scene file stays unchanged.
TEST_F(AdmctlUsers, InvalidUserIsRefusedAfterThePathAndBeforeSync) {
    const auto before = read_file(admctl_json);
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(tarvo_scene_admctl_add_path_for_user(4, "/usr/bin/ls", addon(9)), -1);
    EXPECT_EQ(tarvo_scene_admctl_remove_path_from_user(0xFFFFFFFFu, "/usr/bin/ls", addon()), -1);
    EXPECT_EQ(tarvo_scene_admctl_add_path_for_user(7, nullptr, addon()), -1) << "NULL comes first, unlogged";
    int count = -7;
    EXPECT_EQ(tarvo_scene_admctl_get_user_policy(7, &count, addon()), nullptr);
    EXPECT_EQ(count, -7);
    auto lines = listener.wait_for(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(log_texts(lines),
              (std::vector<std::string>{"invalid user id", "invalid user id", "error when loading module json path"}));
    for (const auto& line : lines) EXPECT_EQ(log_priority(line), 43);
    EXPECT_EQ(read_file(admctl_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

}  // namespace
}  // namespace admctl_test
