// The execution-control plug-in in a process that is not the security daemon: the
// scene library refuses every call and the plug-in answers that refusal.
#include "tarvo_plugin/exectl_plugin.h"

#include <string>

#include <gtest/gtest.h>

#include "gvariant_test_util.h"

namespace {

using plugin_test::Owned;
using plugin_test::parse;
using plugin_test::print;

using PluginFunction = GVariant* (*)(GVariant*, GVariant*);

// One row per plug-in function: the function, the request text to parse (null means the function
// gets a null request), and the exact printed response the row demands.
struct Case {
    PluginFunction function;
    const char* params;
    const char* expected;
};

// Printed form of the refusal: code -4 with 'permission denied' and no data entry, so nothing from
// the library reaches the host.
constexpr const char* refused = "{'code': <-4>, 'message': <'permission denied'>}";
// The three list getters answer code 0 'no more data' rather than the refusal, which is the same
// answer an empty list gets in the daemon test.
constexpr const char* no_more_data = "{'code': <0>, 'message': <'no more data'>}";

TEST(PluginExectlCaller, EveryFunctionAnswersTheRefusal)
{
    // Only set_strategy's row differs among the change functions: even when refused it echoes its
    // own request back, boxed twice, as data.
    const Case cases[] = {
        {tarvo_scene_plugin_exectl_get_status, nullptr, refused},
        {tarvo_scene_plugin_exectl_get_status_from_conf, nullptr, refused},
        {tarvo_scene_plugin_exectl_set_status, "{'param1': <1>}", refused},
        {tarvo_scene_plugin_exectl_get_scripts_status, nullptr, refused},
        {tarvo_scene_plugin_exectl_get_scripts_status_from_conf, nullptr, refused},
        {tarvo_scene_plugin_exectl_set_scripts_status, "{'param1': <1>}", refused},
        {tarvo_scene_plugin_exectl_add_file_in_permissive, "{'param1': <'/usr/bin'>}", refused},
        {tarvo_scene_plugin_exectl_remove_file_from_permissive, "{'param1': <'/usr/bin'>}", refused},
        {tarvo_scene_plugin_exectl_multi_add_file_in_permissive, "{'param1': <['/usr/bin']>}", refused},
        {tarvo_scene_plugin_exectl_multi_remove_file_from_permissive, "{'param1': <['/usr/bin']>}", refused},
        {tarvo_scene_plugin_exectl_get_policy_for_file_permissive, nullptr, no_more_data},
        {tarvo_scene_plugin_exectl_add_package_in_permissive, "{'param1': <'bash'>}", refused},
        {tarvo_scene_plugin_exectl_remove_package_from_permissive, "{'param1': <'bash'>}", refused},
        {tarvo_scene_plugin_exectl_multi_add_package_in_permissive, "{'param1': <['bash']>}", refused},
        {tarvo_scene_plugin_exectl_multi_remove_package_from_permissive, "{'param1': <['bash']>}", refused},
        {tarvo_scene_plugin_exectl_get_policy_for_package_permissive, nullptr, no_more_data},
        {tarvo_scene_plugin_exectl_add_exclude_file_for_permissive, "{'param1': <'/usr/bin'>}", refused},
        {tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive, "{'param1': <'/usr/bin'>}", refused},
        {tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive, nullptr, no_more_data},
        {tarvo_scene_plugin_exectl_set_strategy, "{'param1': <1>}",
         "{'code': <-4>, 'message': <'permission denied'>, 'data': <<{'param1': <1>}>>}"},
        {tarvo_scene_plugin_exectl_get_strategy, nullptr, refused},
        {tarvo_scene_plugin_exectl_set_temporaryctl_strategy, "{'param1': <1>}", refused},
        {tarvo_scene_plugin_exectl_get_temporaryctl_strategy, nullptr, refused},
    };
    // A well-formed addon (named scene, uint32 sync), so each call gets past the plug-in's own
    // addon test and the answer comes from the library's refusal rather than from code -14.
    Owned addon = parse("{'scene': <'obx_defender'>, 'sync': <uint32 0>}");
    for (const Case& c : cases) {
        // Rows with no request text pass a null pointer; the parsed request is owned here and
        // released at the end of each iteration.
        Owned request = c.params != nullptr ? parse(c.params) : nullptr;
        // Streaming the request text into the failure message names the failing row, with NULL for
        // rows that pass no request.
        EXPECT_EQ(print(plugin_test::response(c.function(request.get(), addon.get())).get()), c.expected)
            << (c.params ? c.params : "NULL");
    }
}

}  // namespace
