// The static-measurement and administrator-control plug-ins in a process that is
// not the security daemon: each answers its library's refusal, except the
// static-measurement functions that any program may call.
#include "tarvo_plugin/admctl_plugin.h"
#include "tarvo_plugin/static_measure_plugin.h"

#include <gtest/gtest.h>

#include "admctl_fixture.h"
#include "scene_plugin_call.h"
#include "static_measure_fixture.h"

namespace {

using namespace plugin_test;

TEST(PluginScenesCaller, RefusalsAndOpenFunctions)
{
    // Prepares the sandbox ahead of the two fixtures writing their scene configuration.
    scene_test::prepare_scene_sandbox();
    static_measure_test::write_scene({.files = R"(["/usr/bin/true"])"});
    admctl_test::admctl_scene().write();
    // Expected responses are built as printed text and compared against what call_printed returns.
    const std::string refused = answer(-4, "permission denied");
    const std::string no_more_data = answer(0, "no more data");
    // Each case gives a plug-in function, its parameter dictionary as text or nullptr, and the
    // expected printed response. Status and change calls are refused. The path policy lists the
    // file written above. Checkpoint and kernel-module calls succeed. The administrator-control
    // policy reads answer code 0 with "no more data".
    struct Case {
        PluginFunction function;
        const char* params;
        std::string expected;
    } const cases[] = {
        {tarvo_scene_plugin_static_measure_get_status, nullptr, refused},
        {tarvo_scene_plugin_static_measure_get_status_from_conf, nullptr, refused},
        {tarvo_scene_plugin_static_measure_set_status, "{'param1': <1>}", refused},
        {tarvo_scene_plugin_static_measure_add_by_path, "{'param1': <'/usr/bin/env'>}", refused},
        {tarvo_scene_plugin_static_measure_remove_by_path, "{'param1': <'/usr/bin/true'>}", refused},
        {tarvo_scene_plugin_static_measure_get_policy_for_path, nullptr, listed("['/usr/bin/true']")},
        {tarvo_scene_plugin_static_measure_add_by_checkpoint, "{'param1': <2>}", answer(0, "success")},
        {tarvo_scene_plugin_static_measure_get_policy_for_checkpoint, nullptr, listed("['write']")},
        {tarvo_scene_plugin_static_measure_remove_by_checkpoint, "{'param1': <2>}", answer(0, "success")},
        {tarvo_scene_plugin_static_measure_add_by_kmod_file, "{'param1': <'/lib/modules/b.ko'>}", answer(0, "success")},
        {tarvo_scene_plugin_static_measure_get_policy_for_kmod_file, nullptr, listed("['/lib/modules/b.ko']")},
        {tarvo_scene_plugin_static_measure_remove_by_kmod_file, "{'param1': <'/lib/modules/b.ko'>}",
         answer(0, "success")},
        {tarvo_scene_plugin_admctl_get_status, nullptr, refused},
        {tarvo_scene_plugin_admctl_get_status_from_conf, nullptr, refused},
        {tarvo_scene_plugin_admctl_set_status, "{'param1': <1>}", refused},
        {tarvo_scene_plugin_admctl_add_path_for_deny_all_user, "{'param1': <'/usr/bin/su'>}", refused},
        {tarvo_scene_plugin_admctl_remove_path_from_deny_all_user, "{'param1': <'/usr/bin/su'>}", refused},
        {tarvo_scene_plugin_admctl_get_deny_all_policy, nullptr, no_more_data},
        {tarvo_scene_plugin_admctl_add_path_for_user, "{'param1': <0>, 'param2': <'/usr/bin/su'>}", refused},
        {tarvo_scene_plugin_admctl_remove_path_from_user, "{'param1': <0>, 'param2': <'/usr/bin/su'>}", refused},
        {tarvo_scene_plugin_admctl_get_user_policy, "{'param1': <0>}", no_more_data},
    };
    for (const Case& c : cases) {
        // Only admctl_get_status is called with the addon scene "obx_defender_admctl"; every other
        // case uses "obx_defender", all with sync 1.
        const char* scene = c.function == tarvo_scene_plugin_admctl_get_status ? "obx_defender_admctl" : "obx_defender";
        EXPECT_EQ(call_printed(c.function, c.params, addon_text(scene, 1).c_str()), c.expected)
            << (c.params ? c.params : "NULL");
    }
}

}  // namespace
