// The execution and temporary-file strategies through the C interface, run as the daemon.
#include "exectl_fixture.h"

#include <algorithm>

namespace exectl_test {
namespace {

using ExectlLibStrategy = SceneTest;

// Reads the enabled flag of a direct sub-module of exectl. A missing name yields a null JSON
// value, and converting null to bool throws.
bool sub_enabled(const std::string& name) { return exectl_module()["modules"][name]["enabled"]; }

// Does the same for the sub-modules nested under temporary_files.
bool tmp_enabled(const std::string& name) {
    return exectl_module()["modules"]["temporary_files"]["modules"][name]["enabled"];
}

// Takes the vector by value and returns it sorted, so the order in which the code under test makes
// its updates does not affect comparisons.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ExectlLibStrategy, ExecutionStrategySwitchesThePair) {
    // Strategy 1 enables measurement and disables signature, and strategy 0 does the reverse. The
    // temporary-file strategy stays 0 throughout.
    ASSERT_EQ(tarvo_scene_exectl_set_strategy(1, addon()), 0);
    EXPECT_FALSE(sub_enabled("signature"));
    EXPECT_TRUE(sub_enabled("measurement"));
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), 1);
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), 0) << "the other strategy is untouched";

    ASSERT_EQ(tarvo_scene_exectl_set_strategy(0, addon()), 0);
    EXPECT_TRUE(sub_enabled("signature"));
    EXPECT_FALSE(sub_enabled("measurement"));
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), 0);
    // Only the flags move: interactive, rules and variables stay as they were.
    EXPECT_EQ(exectl_module()["modules"]["measurement"]["interactive"], "disabled");
    EXPECT_EQ(exectl_module()["modules"]["measurement"]["rules"][0]["func"], "measure_digest()");
}

TEST_F(ExectlLibStrategy, TemporaryFileStrategySwitchesThePair) {
    // The temporary-file pair switches package_temporary_files and all_temporary_files the same
    // way and leaves signature enabled.
    ASSERT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(1, addon()), 0);
    EXPECT_FALSE(tmp_enabled("package_temporary_files"));
    EXPECT_TRUE(tmp_enabled("all_temporary_files"));
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), 1);
    EXPECT_TRUE(sub_enabled("signature"));

    ASSERT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(0, addon()), 0);
    EXPECT_TRUE(tmp_enabled("package_temporary_files"));
    EXPECT_FALSE(tmp_enabled("all_temporary_files"));
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), 0);
}

TEST_F(ExectlLibStrategy, ValuesOtherThanZeroAndOneAreRefusedBeforeAnythingElse) {
    const auto before = read_file(scene_json);
    for (int value : {2, -1, 1000}) {
        SCOPED_TRACE(value);
        // Values other than 0 and 1 give -1 even with sync 3, which would otherwise give -14, so
        // the value check comes first. Nothing is written and no call is recorded.
        EXPECT_EQ(tarvo_scene_exectl_set_strategy(value, addon()), -1);
        EXPECT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(value, addon(3)), -1) << "before the sync test";
    }
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// The getter looks only at the value-0 module. Signature enabled gives 0 whatever measurement
// says, signature disabled gives 1, and the temporary pair follows package_temporary_files the
// same way.
TEST_F(ExectlLibStrategy, GetterReadsOnlyTheFirstModuleOfThePair) {
    struct Case {
        bool signature, measurement;
        int expected;
    };
    for (const Case& c : {Case{true, true, 0}, Case{false, false, 1}, Case{true, false, 0}, Case{false, true, 1}}) {
        // The temporary pair gets the same flags, so one expected value covers both getters.
        write_scene({.signature_enabled = c.signature, .measurement_enabled = c.measurement,
                     .package_tmp_enabled = c.signature, .all_tmp_enabled = c.measurement});
        EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), c.expected);
        EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), c.expected);
    }
}

// With measurement absent, both setter values fail with 1 and log, and signature is not switched
// on its own. The getter still answers from signature.
TEST_F(ExectlLibStrategy, PairWithAMissingModuleIsLeftUntouched) {
    write_scene({.with_measurement = false});
    const auto before = read_file(scene_json);
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(tarvo_scene_exectl_set_strategy(0, addon()), 1);
    EXPECT_EQ(tarvo_scene_exectl_set_strategy(1, addon()), 1);
    // One log line is expected for each refused setter call.
    auto lines = listener.wait_for(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_texts(lines)[0], "error when getting module");
    EXPECT_EQ(read_file(scene_json), before) << "signature was not switched alone";
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
    // The getter needs only the value-0 module, so a missing measurement does not make it fail.
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), 0) << "read from signature alone";

    write_scene({.signature_enabled = false, .with_measurement = false});
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), 1);
}

// Sync above 2 is refused with -14 by the setters only. The getters ignore the sync value and read
// the scene.
TEST_F(ExectlLibStrategy, SyncAboveTwoRefusesSettersOnly) {
    const auto before = read_file(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_set_strategy(1, addon(3)), -14);
    EXPECT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(1, addon(3)), -14);
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon(3)), 0);
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon(99)), 0);
}

TEST_F(ExectlLibStrategy, SettingTheCurrentValueStillMarksBothAndSynchronises) {
    make_compiled();
    const auto before = read_file(scene_json);
    // Setting strategy 0 when it already holds still saves the scene. After the merge it updates
    // the dynamic variable of both modules of the pair, each with 1 or 0 following that module's
    // enabled flag.
    ASSERT_EQ(tarvo_scene_exectl_set_strategy(0, addon(0)), 0);
    EXPECT_NE(read_file(scene_json), before) << "saved in the writer's layout";
    auto calls = tarvo_test::standin_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "tarvo2_scene_plugin_merge_policy obx_defender");
    // The merge must come first, but the two variable updates are compared sorted because their
    // relative order is not fixed by the test.
    EXPECT_EQ(sorted({calls.begin() + 1, calls.end()}),
              (std::vector<std::string>{"modifyDynamicVariable obx_defender measurement 0",
                                        "modifyDynamicVariable obx_defender signature 1"}))
        << "on/off changes only: no section compiled, no deploy";

    tarvo_test::clear_standin_calls();
    // The recorded calls are cleared, so this round checks only the temporary pair's two variable
    // updates after the first call.
    ASSERT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(1, addon(0)), 0);
    calls = tarvo_test::standin_calls();
    EXPECT_EQ(sorted({calls.begin() + 1, calls.end()}),
              (std::vector<std::string>{"modifyDynamicVariable obx_defender all_temporary_files 1",
                                        "modifyDynamicVariable obx_defender package_temporary_files 0"}));
}

// Refused values, missing value-0 modules and unreadable scenes all return -1 without logging. The
// marker at the end checks that.
TEST_F(ExectlLibStrategy, GetterFailuresAndRefusedValuesAreUnlogged) {
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(tarvo_scene_exectl_set_strategy(2, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(-1, addon()), -1);

    // Without the value-0 modules of either pair.
    write_file(scene_json, R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 1,
        "audit": false, "interactive": "disabled", "third_party": false, "version": 1,
        "modules": {"exectl": {"type": "exectl", "enabled": true, "interactive": "disabled",
        "modules": {}, "rules": [], "variables": [], "addon": ""}}})");
    // Both value-0 modules are missing, so neither getter can answer.
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), -1);
    for (const char* content : {"", "not json"}) {
        SCOPED_TRACE(content);
        if (*content == '\0')
            std::filesystem::remove(scene_json);
        else
            write_file(scene_json, content);
        EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), -1);
        EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), -1);
    }

    // A marker line proves the listener works and that nothing came before it.
    char* nulls[] = {nullptr};
    // A null entry in the package array produces a known log line. Had anything above logged,
    // wait_for(1) would return that line instead.
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(nulls, 1, addon()), -1);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_texts(lines)[0], "failed to convert package info");
}

// A missing scene gives -100 from the setter but -1 from the getters. A failing merge comes back
// as -17, and by then the scene has already been saved.
TEST_F(ExectlLibStrategy, FailuresReachTheCallerAsCodes) {
    std::filesystem::remove(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_set_strategy(1, addon()), -100);
    EXPECT_EQ(tarvo_scene_exectl_get_strategy(addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_get_temporaryctl_strategy(addon()), -1);

    write_scene();
    // Any non-zero merge result is expected to become -17. This test uses 7 and the sync test uses
    // 2.
    tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 7);
    EXPECT_EQ(tarvo_scene_exectl_set_temporaryctl_strategy(1, addon()), -17);
    EXPECT_TRUE(tmp_enabled("all_temporary_files")) << "the scene was saved before the merge failed";
}

}  // namespace
}  // namespace exectl_test
