// Module and script-control status through the C interface, run as the daemon.
#include "exectl_fixture.h"

namespace exectl_test {
namespace {

using ExectlLibStatus = SceneTest;

nlohmann::json scripts_module() { return exectl_module()["modules"]["scripts"]; }

// Each status goes through the setter and back through both getters. Per the cases, 0 disables the
// module, and 1 to 3 enable it with interactive set to disabled, authorize or notice. Status 3
// reads back as 1, so the round trip does not always return the value that was set.
TEST_F(ExectlLibStatus, ExectlStatusIsStoredAndReadBack) {
    struct Case {
        std::uint32_t status;
        bool enabled;
        const char* interactive;
        int read_back;
    };
    for (const Case& c : {Case{0, false, "disabled", 0}, Case{1, true, "disabled", 1},
                          Case{2, true, "authorize", 2}, Case{3, true, "notice", 1}}) {
        SCOPED_TRACE(c.status);
        // The scene is rewritten before every case, so each setter call starts from the same
        // document and not from the previous case's edits.
        write_scene();
        ASSERT_EQ(tarvo_scene_exectl_set_status(c.status, addon()), 0);
        EXPECT_EQ(exectl_module()["enabled"], c.enabled);
        EXPECT_EQ(exectl_module()["interactive"], c.interactive);
        EXPECT_EQ(tarvo_scene_exectl_get_status(addon()), c.read_back);
        // Both getters must agree here. They part ways only when the vext status file reads as
        // disabled, as a later test shows.
        EXPECT_EQ(tarvo_scene_exectl_get_status_from_conf(addon()), c.read_back);
        // The fixture scene keeps the scripts sub-module disabled, and the top-level setter must
        // leave it so.
        EXPECT_EQ(scripts_module()["enabled"], false) << "the sub-module is another status";
    }
}

TEST_F(ExectlLibStatus, ScriptsStatusRefusesAlarmAndOutOfRange) {
    // Status 3 on the sub-module gives notice and reads back as 1, the same mapping the top-level
    // setter follows.
    ASSERT_EQ(tarvo_scene_exectl_set_scripts_status(3, addon()), 0);
    EXPECT_EQ(scripts_module()["enabled"], true);
    EXPECT_EQ(scripts_module()["interactive"], "notice");
    EXPECT_EQ(exectl_module()["interactive"], "notice") << "only the sub-module changes";
    EXPECT_EQ(tarvo_scene_exectl_get_scripts_status(addon()), 1);
    EXPECT_EQ(tarvo_scene_exectl_get_scripts_status_from_conf(addon()), 1);

    // The scene bytes are captured so the three refused calls below can be shown to leave both the
    // file and the recorded calls unchanged.
    write_scene();
    const std::string before = read_file(scene_json).value();
    tarvo_test::clear_standin_calls();
    // Status 2 is refused only by the scripts setter, with the same code that a missing scene
    // gives elsewhere. Status 4 is out of range for both setters and returns 1.
    EXPECT_EQ(tarvo_scene_exectl_set_scripts_status(2, addon()), -100);
    EXPECT_EQ(tarvo_scene_exectl_set_scripts_status(4, addon()), 1);
    EXPECT_EQ(tarvo_scene_exectl_set_status(4, addon()), 1);
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// A vext status file holding 0, nothing, or 1 with a trailing newline makes the plain getters
// return 0 for any sync value and log one line each. The _from_conf getter still reads the scene.
TEST_F(ExectlLibStatus, FrameworkDisabledAnswersZeroWithoutReadingTheScene) {
    tarvo_test::SyslogListener listener;
    // A trailing newline makes the status file unparsable, which reads as disabled.
    for (const char* status : {"0", "1\n", ""}) {
        SCOPED_TRACE(status);
        listener.clear();
        set_vext_status(status);
        EXPECT_EQ(tarvo_scene_exectl_get_status(addon(3)), 0) << "even with sync 3";
        EXPECT_EQ(tarvo_scene_exectl_get_scripts_status(addon(3)), 0);
        // Two lines are awaited because each of the two plain getters logs the message once.
        auto lines = listener.wait_for(2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(log_texts(lines)[0], "vext is disable or not support vext");
        EXPECT_EQ(log_priority(lines[0]), 46) << "info level";
        // Unlike the plain getters, this one ignores the vext status and reports the scene's own
        // value.
        EXPECT_EQ(tarvo_scene_exectl_get_status_from_conf(addon()), 1) << "the scene says enabled";
    }
    // The vext file still reads as disabled here. A missing scene makes this getter return -1 in a
    // later test, so an answer of 0 shows that the file was never opened.
    std::filesystem::remove(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_get_status(addon()), 0) << "scene not read";
}

// Every getter and setter refuses a sync value above 2 with -14, up to the largest uint32. Nothing
// is written and no call is recorded.
TEST_F(ExectlLibStatus, SyncAboveTwoIsRefusedBeforeTheSceneIsRead) {
    const std::string before = read_file(scene_json).value();
    EXPECT_EQ(tarvo_scene_exectl_get_status(addon(3)), -14);
    EXPECT_EQ(tarvo_scene_exectl_get_status_from_conf(addon(3)), -14);
    EXPECT_EQ(tarvo_scene_exectl_get_scripts_status(addon(7)), -14);
    EXPECT_EQ(tarvo_scene_exectl_get_scripts_status_from_conf(addon(0xFFFFFFFFu)), -14);
    EXPECT_EQ(tarvo_scene_exectl_set_status(0, addon(3)), -14);
    EXPECT_EQ(tarvo_scene_exectl_set_scripts_status(1, addon(3)), -14);
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// A missing, non-scene or unparsable file makes the getters return -1 without a log line. The
// marker at the end checks that nothing was logged.
TEST_F(ExectlLibStatus, GetterFailuresAreMinusOneAndUnlogged) {
    tarvo_test::SyslogListener listener;
    // An empty entry selects removing the file instead of writing it.
    for (const char* content : {"", "{\"scene\": 1}", "not json"}) {
        SCOPED_TRACE(content);
        if (*content == '\0')
            std::filesystem::remove(scene_json);
        else
            write_file(scene_json, content);
        EXPECT_EQ(tarvo_scene_exectl_get_status(addon()), -1);
        EXPECT_EQ(tarvo_scene_exectl_get_scripts_status_from_conf(addon()), -1);
    }
    // A scene without the sub-module.
    write_file(scene_json, R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 1,
        "audit": false, "interactive": "disabled", "third_party": false, "version": 1,
        "modules": {"exectl": {"type": "exectl", "enabled": true, "interactive": "disabled",
        "modules": {}, "rules": [], "variables": [], "addon": ""}}})");
    // Without modules.scripts the scripts getter fails, while the exectl getter still reads its
    // own enabled flag.
    EXPECT_EQ(tarvo_scene_exectl_get_scripts_status(addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_get_status(addon()), 1);

    // A marker line proves the listener works and that nothing came before it.
    set_vext_status("0");
    // Setting vext to 0 forces exactly one known line. If anything above had logged, wait_for(1)
    // would return that line and the text check would fail.
    EXPECT_EQ(tarvo_scene_exectl_get_status(addon()), 0);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_texts(lines)[0], "vext is disable or not support vext");
}

// A missing scene makes the setter return -100 and log a line naming the scene path. Extra text
// after the JSON object gives 1 instead, so the two load failures are told apart by their codes.
TEST_F(ExectlLibStatus, SetterReportsLoadFailuresByTheirCode) {
    tarvo_test::SyslogListener listener;
    std::filesystem::remove(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_set_status(1, addon()), -100) << "a missing scene file";
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(log_texts(lines)[0].starts_with("failed to load json from " + scene_json)) << lines[0];
    EXPECT_EQ(log_priority(lines[0]), 43);

    write_file(scene_json, "{} trailing");
    EXPECT_EQ(tarvo_scene_exectl_set_scripts_status(1, addon()), 1) << "not a scene document";
}

// With a compiled policy present, sync 0 ends in a merge and a dynamic-variable update. Setting
// the status the scene already holds still counts as a change for saving and syncing.
TEST_F(ExectlLibStatus, SettingTheSameStatusStillSavesAndSynchronises) {
    make_compiled();
    const std::string before = read_file(scene_json).value();
    ASSERT_EQ(tarvo_scene_exectl_set_status(3, addon(0)), 0) << "exectl is already on with notice";
    EXPECT_NE(read_file(scene_json), before) << "rewritten in the writer's layout";
    // The dynamic variable gets 1 for status 3, the same value the getters report for it.
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{"tarvo2_scene_plugin_merge_policy obx_defender",
                                        "modifyDynamicVariable obx_defender exectl 1"}));
}

}  // namespace
}  // namespace exectl_test
