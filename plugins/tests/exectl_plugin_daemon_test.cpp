// The execution-control plug-in end to end: requests built as a host builds them,
// through the real scene library, on a scene file in the sandbox's /etc, run as the
// security daemon.
#include "tarvo_plugin/exectl_plugin.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gvariant_test_util.h"
#include "standins.h"

namespace {

using plugin_test::Owned;
using plugin_test::parse;
using plugin_test::print;

using PluginFunction = GVariant* (*)(GVariant*, GVariant*);

// SetUp rewrites this file before every test, so lists and statuses written by one test never
// reach the next.
constexpr const char* scene_path = "/etc/tarvo-scene/scene/obx_exectl.json";

// Builds one module object as JSON text; by default it has no sub-modules and no variables.
// Example: module("scripts", false) gives {"type": "scripts", "enabled": false, "interactive":
// "disabled", "modules": {}, "rules": [], "variables": [], "addon": ""}.
std::string module(const char* type, bool enabled, const std::string& modules = "{}",
                   const std::string& variables = "[]")
{
    // The pieces are joined without escaping, so type, modules and variables must already be valid
    // JSON fragments.
    return std::string("{\"type\": \"") + type + "\", \"enabled\": " + (enabled ? "true" : "false") +
           ", \"interactive\": \"disabled\", \"modules\": " + modules +
           ", \"rules\": [], \"variables\": " + variables + ", \"addon\": \"\"}";
}

// The whole scene: a single obx_defender scene holding the exectl module, its four sub-modules and
// the three permissive list variables, each list empty.
std::string scene_file()
{
    // The temporary_files module has its package sub-module on and its all sub-module off.
    const std::string temporary = module(
        "temporary_files", true,
        "{\"package_temporary_files\": " + module("package_temporary_files", true) +
            ", \"all_temporary_files\": " + module("all_temporary_files", false) + "}");
    // All three list values start as empty arrays, which is why the first list read in
    // PermissiveFiles answers 'no more data'.
    const std::string variables =
        "[{\"name\": \"exectl_file_permissive_list\", \"value\": {\"type\": \"path\", \"value\": []}},"
        " {\"name\": \"exectl_package_permissive_list\", \"value\": {\"type\": \"package\", \"value\": []}},"
        " {\"name\": \"exectl_file_permissive_exclude_list\", \"value\": {\"type\": \"func\", \"value\": []}}]";
    // The exectl module is enabled with signature on and scripts and measurement off; the three
    // list variables sit on this module.
    const std::string exectl = module(
        "exectl", true,
        "{\"scripts\": " + module("scripts", false) + ", \"signature\": " + module("signature", true) +
            ", \"measurement\": " + module("measurement", false) + ", \"temporary_files\": " + temporary +
            "}",
        variables);
    // The scene name matches the 'scene' entry of every addon these tests send.
    return "{\"scene\": \"obx_defender\", \"enabled\": true, \"addon\": \"\", \"priority\": 1,"
           " \"audit\": false, \"interactive\": \"disabled\", \"third_party\": false, \"version\": 1,"
           " \"modules\": {\"exectl\": " + exectl + "}}";
}

// Missing parent directories are created first, so writes under /etc and /sys succeed in the
// sandbox. Truncation makes a rewrite replace the file, and the temporary stream flushes and
// closes at the end of the statement.
void write_file(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << content;
}

// Example: addon(2) gives {'scene': <'obx_defender'>, 'sync': <uint32 2>}. The tests use sync 1
// and 2 as accepted modes and 3 to get code -14 from the library.
std::string addon(uint32_t sync) { return "{'scene': <'obx_defender'>, 'sync': <uint32 " + std::to_string(sync) + ">}"; }

// Calls as a host does: its own references to request and addon, dropped afterwards.
std::string call(PluginFunction function, const char* params, uint32_t sync = 1)
{
    Owned request = params != nullptr ? parse(params) : nullptr;
    Owned addon_value = parse(addon(sync).c_str());
    // Printing turns the response into GVariant text, the form every expected string in this file
    // is written in.
    return print(plugin_test::response(function(request.get(), addon_value.get())).get());
}

// Expected text of a response with no data entry; answer(-3, "policy not exists") gives {'code':
// <-3>, 'message': <'policy not exists'>}.
std::string answer(int code, const char* message)
{
    return "{'code': <" + std::to_string(code) + ">, 'message': <'" + message + "'>}";
}

// A value getter's success answer with the value as plain data; value(2) ends in 'data': <2>}.
std::string value(int data)
{
    return "{'code': <0>, 'message': <'success'>, 'data': <" + std::to_string(data) + ">}";
}

const std::string success = answer(0, "success");
const std::string no_more_data = answer(0, "no more data");

// A list getter's success answer; the strings keep the order in which they are listed in the
// scene.
std::string listed(const char* strings)
{
    return std::string("{'code': <0>, 'message': <'get policy success'>, 'data': <") + strings + ">}";
}

// Each test starts from a fresh scene file, the policy directory, an existing file /opt/app/tool
// for path checks, the plug-in manager installed and an empty call log.
class PluginExectlScene : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(scene_path, scene_file());
        std::filesystem::create_directories("/etc/tarvo-scene/policy");
        std::filesystem::create_directories("/opt/app");
        // The file must exist: adding a path that does not exist answers -1 'invalid parameter',
        // as /opt/missing shows in PermissiveFiles.
        write_file("/opt/app/tool", "#!/bin/sh\n");
        tarvo_test::install_plugin_manager();
        // The log is cleared after the manager is installed, so calls made during setup are not
        // counted by called().
        tarvo_test::clear_standin_calls();
    }

    // Writes 1 or 0 to the kernel security status file. While it is not 1, get_status answers 0
    // even when the configured status is 2.
    static void set_framework_enabled(bool enabled)
    {
        write_file("/sys/kernel/security/vext/status", enabled ? "1" : "0");
    }

    // True when this exact line appears anywhere among the calls recorded since the last clear;
    // order is ignored.
    static bool called(const std::string& line)
    {
        const auto calls = tarvo_test::standin_calls();
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }
};

TEST_F(PluginExectlScene, StatusIsSetAndRead)
{
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <2>}"), success);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_status_from_conf, nullptr), value(2));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_status, nullptr), value(0));  // framework off
    set_framework_enabled(true);
    // The request is a bare string, not a dictionary; getters ignore their request, so the live
    // status 2 still comes back.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_status, "'ignored'"), value(2));

    // The scripts status set to 1 is reported both live and from the configuration.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_scripts_status, "{'param1': <1>}"), success);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_scripts_status, nullptr), value(1));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_scripts_status_from_conf, nullptr), value(1));
}

TEST_F(PluginExectlScene, StatusFaultsAnswerTheLibrarysCode)
{
    // Status values 5 and -1 fail in the library with result 1, and set_status hands that result
    // to the host unchanged.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <5>}"), answer(1, "unknow error"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <-1>}"), answer(1, "unknow error"));
    // For the scripts status, 2 is refused with -100.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_scripts_status, "{'param1': <2>}"),
              answer(-100, "unknow error"));
    // A uint32 param1 is rejected by the plug-in before the library is called: param1 must be an
    // int32.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <uint32 1>}"),
              answer(-1, "invalid data parameter"));
    // Sync 3 is refused with -14 by the library; the plug-in passes any uint32 sync on.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <1>}", 3),
              answer(-14, "invalid addon info data"));
    set_framework_enabled(true);
    // The same sync test applies to getters, which answer -14 with no data.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_status, nullptr, 3), answer(-14, "invalid addon info data"));
}

// Sync 1 only merges the scene's policy; sync 2 also deploys it.
TEST_F(PluginExectlScene, SyncModeOfTheAddonReachesTheLibrary)
{
    set_framework_enabled(true);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <0>}", 1), success);
    EXPECT_TRUE(called("tarvo2_scene_plugin_merge_policy obx_defender"));
    EXPECT_FALSE(called("deployPolicy"));

    // Clearing the log makes the next check see only the calls made for the sync 2 request.
    tarvo_test::clear_standin_calls();
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <1>}", 2), success);
    EXPECT_TRUE(called("deployPolicy"));
}

TEST_F(PluginExectlScene, PermissiveFiles)
{
    const auto add = tarvo_scene_plugin_exectl_add_file_in_permissive;
    const auto remove = tarvo_scene_plugin_exectl_remove_file_from_permissive;
    const auto get = tarvo_scene_plugin_exectl_get_policy_for_file_permissive;

    EXPECT_EQ(call(get, nullptr), no_more_data);
    EXPECT_EQ(call(add, "{'param1': <'/opt/app/tool'>}"), success);
    // The path is normalised before it is compared: /opt/app/../app/tool is the stored
    // /opt/app/tool, so it counts as a duplicate with -2.
    EXPECT_EQ(call(add, "{'param1': <'/opt/app/../app/tool'>}"), answer(-2, "policy already exists"));
    EXPECT_EQ(call(add, "{'param1': <'/opt/app/'>}"), success);
    EXPECT_EQ(call(add, "{'param1': <'/opt/missing'>}"), answer(-1, "invalid parameter"));
    // An empty string and a list are both rejected by the plug-in with its own message, not by the
    // library.
    EXPECT_EQ(call(add, "{'param1': <''>}"), answer(-1, "invalid data parameter"));
    EXPECT_EQ(call(add, "{'param1': <['/opt/app/tool']>}"), answer(-1, "invalid data parameter"));
    EXPECT_EQ(call(get, nullptr), listed("['/opt/app/tool', '/opt/app/*']"));

    EXPECT_EQ(call(remove, "{'param1': <'/opt/app/tool'>}"), success);
    // A second remove of the same path answers -3 because the entry is already gone.
    EXPECT_EQ(call(remove, "{'param1': <'/opt/app/tool'>}"), answer(-3, "policy not exists"));
    EXPECT_EQ(call(get, nullptr), listed("['/opt/app/*']"));
}

TEST_F(PluginExectlScene, PermissiveFilesManyAtOnce)
{
    const auto add = tarvo_scene_plugin_exectl_multi_add_file_in_permissive;
    const auto remove = tarvo_scene_plugin_exectl_multi_remove_file_from_permissive;
    const auto get = tarvo_scene_plugin_exectl_get_policy_for_file_permissive;

    EXPECT_EQ(call(add, "{'param1': <['/opt/app/tool', '/opt/app', '/opt/app/./tool']>}"), success);
    EXPECT_EQ(call(get, nullptr), listed("['/opt/app/tool', '/opt/app/*']"));
    EXPECT_EQ(call(add, "{'param1': <@as []>}"), answer(-1, "invalid data parameter"));
    // One missing path makes the whole batch answer -1 'invalid parameter'.
    EXPECT_EQ(call(add, "{'param1': <['/opt/app/tool', '/opt/missing']>}"), answer(-1, "invalid parameter"));
    EXPECT_EQ(call(remove, "{'param1': <['/opt/app', '/opt/app/tool']>}"), success);
    EXPECT_EQ(call(get, nullptr), no_more_data);
}

TEST_F(PluginExectlScene, PermissivePackages)
{
    const auto get = tarvo_scene_plugin_exectl_get_policy_for_package_permissive;

    // Package names get no path check; adding the same name a second time answers -2.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_add_package_in_permissive, "{'param1': <'bash'>}"), success);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_add_package_in_permissive, "{'param1': <'bash'>}"),
              answer(-2, "policy already exists"));
    // Unlike a single add, a batch with repeated or already listed names succeeds and stores each
    // name once, giving ['bash', 'a'].
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_multi_add_package_in_permissive, "{'param1': <['a', 'bash', 'a']>}"),
              success);
    EXPECT_EQ(call(get, nullptr), listed("['bash', 'a']"));
    // An empty batch of package names answers 'invalid parameter', not the 'invalid data
    // parameter' given by the file batch functions.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_multi_add_package_in_permissive, "{'param1': <@as []>}"),
              answer(-1, "invalid parameter"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_remove_package_from_permissive, "{'param1': <'zsh'>}"),
              answer(-3, "policy not exists"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_remove_package_from_permissive, "{'param1': <'bash'>}"), success);
    // A batch remove succeeds even though 'zsh' was never listed.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_multi_remove_package_from_permissive, "{'param1': <['a', 'zsh']>}"),
              success);
    EXPECT_EQ(call(get, nullptr), no_more_data);
}

TEST_F(PluginExectlScene, PermissiveExcludes)
{
    const auto get = tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive;
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_add_exclude_file_for_permissive, "{'param1': <'/opt/app/tool'>}"),
              success);
    EXPECT_EQ(call(get, nullptr), listed("['/opt/app/tool']"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive, "{'param1': <'/opt/app/tool'>}"),
              success);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive, "{'param1': <'/opt/app/tool'>}"),
              answer(-3, "policy not exists"));
    EXPECT_EQ(call(get, nullptr), no_more_data);
}

TEST_F(PluginExectlScene, Strategies)
{
    // get_strategy boxes its value twice (<<0>>), unlike value().
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_strategy, nullptr),
              "{'code': <0>, 'message': <'success'>, 'data': <<0>>}");
    // set_strategy always answers with its own request as data, on success and on the failures
    // that follow.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <1>}"),
              "{'code': <0>, 'message': <'success'>, 'data': <<{'param1': <1>}>>}");
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_strategy, nullptr),
              "{'code': <0>, 'message': <'success'>, 'data': <<1>>}");
    // Strategy 2 is refused with -1 and the request still comes back as data.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <2>}"),
              "{'code': <-1>, 'message': <'invalid parameter'>, 'data': <<{'param1': <2>}>>}");
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <1>}", 3),
              "{'code': <-14>, 'message': <'invalid addon info data'>, 'data': <<{'param1': <1>}>>}");

    // The temporaryctl strategy comes back as a plain value and starts at 0.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_temporaryctl_strategy, nullptr), value(0));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_temporaryctl_strategy, "{'param1': <1>}"), success);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_temporaryctl_strategy, nullptr), value(1));
    // -1 is refused as 'invalid parameter', and the answer carries no data.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_temporaryctl_strategy, "{'param1': <-1>}"),
              answer(-1, "invalid parameter"));
}

// A scene file the library cannot read fails with a cause of its own (result 1):
// some functions pass that on, others clamp it.
TEST_F(PluginExectlScene, UnreadableSceneRawOrClamped)
{
    // An unclosed brace is a scene file the library cannot parse.
    write_file(scene_path, "{");
    // add_file passes result 1 on unchanged, while add_package clamps the same kind of failure to
    // -100.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_add_file_in_permissive, "{'param1': <'/opt/app/tool'>}"),
              answer(1, "unknow error"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_add_package_in_permissive, "{'param1': <'bash'>}"),
              answer(-100, "unknow error"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <1>}"), answer(1, "unknow error"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_temporaryctl_strategy, "{'param1': <1>}"),
              answer(-100, "unknow error"));
    // Reading the status from an unreadable configuration answers -1 'invalid parameter'.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_status_from_conf, nullptr), answer(-1, "invalid parameter"));
    // A list getter still answers 'no more data', the same as for an empty list.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_get_policy_for_package_permissive, nullptr), no_more_data);
}

}  // namespace
