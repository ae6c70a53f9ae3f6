// The static-measurement and administrator-control plug-ins end to end: requests
// built as a host builds them, through the real scene libraries, on scene files in
// the sandbox's /etc, run as the security daemon.
#include "tarvo_plugin/admctl_plugin.h"
#include "tarvo_plugin/static_measure_plugin.h"

#include <gtest/gtest.h>

#include "admctl_fixture.h"
#include "scene_plugin_call.h"
#include "static_measure_fixture.h"

namespace {

using namespace plugin_test;

// The printed answers most requests expect. `answer(0, "success")` prints as "{'code': <0>,
// 'message': <'success'>}". An empty list getter answers "no more data" with code 0 and no 'data'
// entry.
const std::string success = answer(0, "success");
const std::string no_more_data = answer(0, "no more data");

// One plug-in call: the function, the request as GVariant text (nullptr stands for a NULL
// request), and the exact printed response expected.
struct Request {
    PluginFunction function;
    const char* params;
    std::string expected;
};

class PluginScenes : public testing::Test {
protected:
    // Each test starts from freshly written scene files, so every sequence below can rely on the
    // starting state; for example, the first path listing answers "no more data".
    void SetUp() override
    {
        scene_test::prepare_scene_sandbox();
        static_measure_test::write_scene();
        admctl_test::admctl_scene().write();
    }

    // Every request in order, each against the scene the earlier ones left.
    static void run(const char* scene, const std::vector<Request>& requests, uint32_t sync = 1)
    {
        // Each request gets its own newly built addon dictionary. EXPECT_EQ keeps going after a
        // mismatch, so the params text (or "NULL") is streamed to show which request failed.
        for (const Request& r : requests) {
            EXPECT_EQ(call_printed(r.function, r.params, addon_text(scene, sync).c_str()), r.expected)
                << (r.params ? r.params : "NULL");
        }
    }
};

TEST_F(PluginScenes, StaticMeasurement)
{
    // Order matters here. The second add of /usr/bin/ls answers -2 only because the first one
    // succeeded. The later listing holds just that path because the empty path and the path with a
    // quote were refused. Checkpoints 3 and 1 are accepted and 4 and -1 are refused, so the
    // checkpoint listing has two entries. Removing checkpoint 2 answers -3 because it was never
    // added, and passing '2' as a string answers -1 with "invalid data parameter".
    run("obx_defender",
        {
            {tarvo_scene_plugin_static_measure_set_status, "{'param1': <1>}", success},
            {tarvo_scene_plugin_static_measure_get_status_from_conf, nullptr, value(1)},
            {tarvo_scene_plugin_static_measure_get_status, "'ignored'", value(1)},
            {tarvo_scene_plugin_static_measure_set_status, "{'param1': <7>}", answer(1, "unknow error")},
            {tarvo_scene_plugin_static_measure_set_status, "{'param1': <2>}", answer(-100, "unknow error")},
            {tarvo_scene_plugin_static_measure_set_status, "{'param1': <uint32 1>}",
             answer(-1, "invalid data parameter")},
            {tarvo_scene_plugin_static_measure_get_policy_for_path, nullptr, no_more_data},
            {tarvo_scene_plugin_static_measure_add_by_path, "{'param1': <'/usr/bin/ls'>}", success},
            {tarvo_scene_plugin_static_measure_add_by_path, "{'param1': <'/usr/bin/ls'>}",
             answer(-2, "policy already exists")},
            {tarvo_scene_plugin_static_measure_add_by_path, "{'param1': <''>}", answer(-1, "invalid data parameter")},
            {tarvo_scene_plugin_static_measure_add_by_path, "{'param1': <'/opt/a\"b'>}",
             answer(-1, "invalid parameter")},
            {tarvo_scene_plugin_static_measure_get_policy_for_path, nullptr, listed("['/usr/bin/ls']")},
            {tarvo_scene_plugin_static_measure_remove_by_path, "{'param1': <'/usr/bin/cat'>}",
             answer(-3, "policy not exists")},
            {tarvo_scene_plugin_static_measure_add_by_kmod_file, "{'param1': <'/lib/modules/a.ko'>}", success},
            {tarvo_scene_plugin_static_measure_remove_by_kmod_file, "{'param1': <'/lib/modules/a.ko'>}", success},
            {tarvo_scene_plugin_static_measure_get_policy_for_kmod_file, nullptr, no_more_data},
            {tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <3>}", success},
            {tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <1>}", success},
            {tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <4>}", answer(-1, "invalid parameter")},
            {tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <-1>}", answer(-1, "invalid parameter")},
            {tarvo_scene_plugin_static_measure_get_policy_for_checkpoint, nullptr, listed("['exec', 'read']")},
            {tarvo_scene_plugin_static_measure_remove_by_checkpoint, "{'param1': <2>}",
             answer(-3, "policy not exists")},
            {tarvo_scene_plugin_static_measure_remove_by_checkpoint, "{'param1': <'2'>}",
             answer(-1, "invalid data parameter")},
        });
    // sync 3 lies outside the SyncMode values 0 to 2 that AddonInfo documents, and the plug-in
    // refuses the addon with -14 before acting.
    run("obx_defender", {{tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <2>}",
                          answer(-14, "invalid addon info data")}},
        3);
}

TEST_F(PluginScenes, AdministratorControl)
{
    // Setting status 3 is stored and reads back as 1. After /usr/sbin/reboot is added to deny-all,
    // adding it for user 3 answers -2, because user 3 is the deny-all list. A request without
    // param1 answers "invalid user id". A request that is not a dictionary answers "invalid data
    // format", yet get_deny_all_policy ignores its request and still lists. Removing reboot
    // through user 3 empties deny-all, so the following remove answers -3 and the listing answers
    // "no more data".
    run("obx_defender_admctl",
        {
            {tarvo_scene_plugin_admctl_set_status, "{'param1': <3>}", success},
            {tarvo_scene_plugin_admctl_get_status_from_conf, nullptr, value(1)},
            {tarvo_scene_plugin_admctl_set_status, "{'param1': <2>}", answer(-100, "unknow error")},
            {tarvo_scene_plugin_admctl_add_path_for_deny_all_user, "{'param1': <'/usr/sbin/reboot'>}", success},
            {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <3>, 'param2': <'/usr/sbin/reboot'>}",
             answer(-2, "policy already exists")},
            {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <1>, 'param2': <'/usr/sbin/semanage'>}",
             success},
            {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <1>}", answer(-1, "invalid data parameter")},
            {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <'1'>, 'param2': <'/usr/bin/x'>}",
             answer(-1, "invalid data parameter")},
            {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <5>, 'param2': <'/usr/bin/x'>}",
             answer(-1, "invalid parameter")},
            {tarvo_scene_plugin_admctl_get_user_policy, "{'param1': <1>}", listed("['/usr/sbin/semanage']")},
            {tarvo_scene_plugin_admctl_get_user_policy, "{'param1': <9>}", no_more_data},
            {tarvo_scene_plugin_admctl_get_user_policy, "{'param2': <'/x'>}", answer(-1, "invalid user id")},
            {tarvo_scene_plugin_admctl_get_user_policy, "'not a dictionary'", answer(-1, "invalid data format")},
            {tarvo_scene_plugin_admctl_get_deny_all_policy, "'not a dictionary'", listed("['/usr/sbin/reboot']")},
            {tarvo_scene_plugin_admctl_remove_path_from_user, "{'param1': <3>, 'param2': <'/usr/sbin/reboot'>}",
             success},
            {tarvo_scene_plugin_admctl_remove_path_from_deny_all_user, "{'param1': <'/usr/sbin/reboot'>}",
             answer(-3, "policy not exists")},
            {tarvo_scene_plugin_admctl_get_deny_all_policy, nullptr, no_more_data},
        });
}

// Request faults are answered before the scene library is called, in the frame's order.
TEST_F(PluginScenes, RequestAndAddonFaults)
{
    // These functions read a request dictionary, so each is fed a malformed request, a NULL addon
    // and an empty scene name.
    const PluginFunction with_params[] = {
        tarvo_scene_plugin_static_measure_set_status,        tarvo_scene_plugin_static_measure_add_by_path,
        tarvo_scene_plugin_static_measure_remove_by_path,    tarvo_scene_plugin_static_measure_add_by_checkpoint,
        tarvo_scene_plugin_static_measure_remove_by_checkpoint, tarvo_scene_plugin_static_measure_add_by_kmod_file,
        tarvo_scene_plugin_static_measure_remove_by_kmod_file, tarvo_scene_plugin_admctl_set_status,
        tarvo_scene_plugin_admctl_add_path_for_deny_all_user, tarvo_scene_plugin_admctl_remove_path_from_deny_all_user,
        tarvo_scene_plugin_admctl_add_path_for_user,         tarvo_scene_plugin_admctl_remove_path_from_user,
        tarvo_scene_plugin_admctl_get_user_policy,
    };
    // These getters take no request, so only their addon is made faulty.
    const PluginFunction without_params[] = {
        tarvo_scene_plugin_static_measure_get_status,          tarvo_scene_plugin_static_measure_get_status_from_conf,
        tarvo_scene_plugin_static_measure_get_policy_for_path, tarvo_scene_plugin_static_measure_get_policy_for_checkpoint,
        tarvo_scene_plugin_static_measure_get_policy_for_kmod_file, tarvo_scene_plugin_admctl_get_status,
        tarvo_scene_plugin_admctl_get_status_from_conf,       tarvo_scene_plugin_admctl_get_deny_all_policy,
    };
    const std::string bad_addon = answer(-14, "invalid addon info data");
    // The scene files are snapshotted before the calls; the comparisons at the end prove that no
    // faulty call wrote anything.
    const auto before_sm = scene_test::read_file(static_measure_test::sm_json);
    const auto before_admctl = scene_test::read_file(admctl_test::admctl_json);
    for (PluginFunction function : with_params) {
        // Here the request is not a dictionary and the addon is NULL, yet the answer is -1 rather
        // than -14, which shows the request is checked before the addon.
        EXPECT_EQ(call_printed(function, "'not a dictionary'", nullptr), answer(-1, "invalid data format"));
        EXPECT_EQ(call_printed(function, "{'param1': <1>, 'param2': <'/x'>}", nullptr), bad_addon);
        // The sync value is valid here, so the -14 comes from the empty scene name alone.
        EXPECT_EQ(call_printed(function, "{'param1': <1>}", "{'scene': <''>, 'sync': <uint32 1>}"), bad_addon);
    }
    for (PluginFunction function : without_params) {
        EXPECT_EQ(call_printed(function, nullptr, nullptr), bad_addon);
        // The text `<1>` parses as int32, not uint32, so a sync of the wrong type is refused just
        // like a missing addon.
        EXPECT_EQ(call_printed(function, nullptr, "{'scene': <'obx_defender'>, 'sync': <1>}"), bad_addon);
    }
    EXPECT_EQ(scene_test::read_file(static_measure_test::sm_json), before_sm);
    EXPECT_EQ(scene_test::read_file(admctl_test::admctl_json), before_admctl);
}

}  // namespace
