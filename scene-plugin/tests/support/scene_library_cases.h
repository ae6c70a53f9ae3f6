// Behaviour every scene library shares, written once as parameterised tests: the
// status exports of one module, and the one-value edits and getter of a list of
// paths stored as given. A library's test program includes this header and
// instantiates the suites with its exports and its scene. Run as the daemon.
#pragma once

#include <scene_library_test.h>
#include <scene_test_files.h>
#include <standins.h>
#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace scene_test {

struct StatusExports {
    std::string name;
    SceneUnderTest scene;
    int (*get)(AddonInfo);
    int (*get_from_conf)(AddonInfo);
    int (*set)(std::uint32_t, AddonInfo);
};

// gtest prints a parameter through PrintTo in test names and failure messages, so only the
// library's name appears and not the scene or the pointers.
inline void PrintTo(const StatusExports& exports, std::ostream* out) { *out << exports.name; }

// Calls go straight through these pointers with an AddonInfo from addon(). get answers 0 without
// reading the scene once the framework status says "0", while get_from_conf still reads the scene
// and answers -1 when the scene file is gone.
class SceneStatus : public ::testing::TestWithParam<StatusExports> {
protected:
    // The sandbox comes first so the scene directories exist, then the library's own fresh scene
    // is written, so no test sees a scene an earlier test edited.
    void SetUp() override {
        prepare_scene_sandbox();
        GetParam().scene.write();
    }
};

TEST_P(SceneStatus, StoredAndReadBack) {
    const StatusExports& the = GetParam();
    struct Case {
        std::uint32_t status;
        bool enabled;
        const char* interactive;
        int read_back;
    };
    // Status 3 is stored as enabled with interactive "notice" but reads back as 1, so both getters
    // report on or off rather than the stored status. Status 0 disables and reads back 0.
    for (const Case& c : {Case{1, true, "disabled", 1}, Case{0, false, "disabled", 0}, Case{3, true, "notice", 1}}) {
        SCOPED_TRACE(c.status);
        // ASSERT ends the loop on a refused set, since the checks after it would read a scene this
        // round never wrote.
        ASSERT_EQ(the.set(c.status, addon()), 0);
        const auto module = the.scene.module_document();
        EXPECT_EQ(module["enabled"], c.enabled);
        EXPECT_EQ(module["interactive"], c.interactive);
        EXPECT_EQ(the.get(addon()), c.read_back);
        EXPECT_EQ(the.get_from_conf(addon()), c.read_back);
    }
}

TEST_P(SceneStatus, AlarmAndOutOfRangeAreRefusedBeforeTheSceneIsRead) {
    const StatusExports& the = GetParam();
    const auto before = read_file(the.scene.json_path);
    // The listener starts before the refused calls so it catches their log lines, and it is still
    // running when wait_for collects them.
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(the.set(2, addon()), -100);
    EXPECT_EQ(the.set(4, addon()), 1);
    // 0xFFFFFFFF is what a caller's -1 becomes as uint32_t, and it is refused with 1 like the
    // plain out-of-range 4. Status 2 alone gets -100 with the alarm message.
    EXPECT_EQ(the.set(0xFFFFFFFFu, addon()), 1) << "a negative status taken as unsigned";
    // A sync value of 3 is refused with -14 by all three exports.
    EXPECT_EQ(the.set(1, addon(3)), -14);
    EXPECT_EQ(the.get(addon(3)), -14);
    EXPECT_EQ(the.get_from_conf(addon(3)), -14);
    auto lines = log_texts(listener.wait_for(3));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error: only exectl devctl netctl can set alarm status");
    EXPECT_EQ(lines[1], "status invalid");
    EXPECT_EQ(read_file(the.scene.json_path), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

TEST_P(SceneStatus, DisabledFrameworkAnswersZeroWithoutReadingTheScene) {
    const StatusExports& the = GetParam();
    // Setting status 1 first means the scene says on, so get_from_conf can be told apart from the
    // disabled get, which answers 0.
    ASSERT_EQ(the.set(1, addon()), 0);
    set_vext_status("0");
    tarvo_test::SyslogListener listener;
    // The framework check comes before any look at sync, so sync 7 still gets 0 and the disable
    // message.
    EXPECT_EQ(the.get(addon(7)), 0) << "even with sync 7";
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_texts(lines)[0], "vext is disable or not support vext");
    EXPECT_EQ(log_priority(lines[0]), 46);
    EXPECT_EQ(the.get_from_conf(addon()), 1) << "the scene says on";

    // get never needs the scene while the framework is disabled, so it still answers 0 after the
    // file is removed. get_from_conf answers -1.
    std::filesystem::remove(the.scene.json_path);
    EXPECT_EQ(the.get(addon()), 0);
    EXPECT_EQ(the.get_from_conf(addon()), -1) << "a missing scene, unlogged";
    // The count covers every line since the listener started, so it bounds what both disabled get
    // calls and both get_from_conf calls may log together.
    EXPECT_EQ(listener.messages_before_marker().size(), 2u);
}

TEST_P(SceneStatus, ChangeUpdatesTheOnOffVariable) {
    const StatusExports& the = GetParam();
    // With both policy files present the synchronisation is incremental, so the change goes out as
    // one dynamic-variable call instead of a full deploy, even with sync 0.
    the.scene.make_compiled();
    ASSERT_EQ(the.set(1, addon(0)), 0);
    // The variable's name is the module path after its last dot: "exectl.scripts" gives "scripts".
    // Without a dot, rfind yields npos and npos + 1 wraps to 0, so the whole name is used.
    const std::string leaf = the.scene.module.substr(the.scene.module.rfind('.') + 1);
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{the.scene.merge_call(),
                                        "modifyDynamicVariable " + the.scene.scene_name + " " + leaf + " 1"}));
}

// A list of paths stored exactly as given, with its three exports.
struct PathListExports {
    std::string name;
    SceneUnderTest scene;
    // The name of the module's list variable that the three exports edit. stored() and
    // edit_variable() look it up in the scene file by this name.
    std::string variable;
    std::function<int(const char*, AddonInfo)> add;
    std::function<int(const char*, AddonInfo)> remove;
    // Returns malloc'd strings and writes their number through the int pointer. take_list frees
    // them.
    std::function<char**(int*, AddonInfo)> get;
};

inline void PrintTo(const PathListExports& exports, std::ostream* out) { *out << exports.name; }

class ScenePathList : public ::testing::TestWithParam<PathListExports> {
protected:
    void SetUp() override {
        prepare_scene_sandbox();
        GetParam().scene.write();
    }

    static std::vector<std::string> stored() {
        // Reads the list from the scene file with variable_values, independently of the library's
        // getter, so a store is checked apart from what get returns.
        return variable_values(GetParam().scene.module_document(), GetParam().variable);
    }

    // Rewrites the scene with the list's variable changed by `edit`.
    static void edit_variable(const std::function<void(nlohmann::json&)>& edit) {
        const PathListExports& the = GetParam();
        auto document = the.scene.document();
        for (auto& variable : document["modules"][the.scene.module]["variables"])
            if (variable["name"] == the.variable) edit(variable["value"]);
        write_file(the.scene.json_path, document.dump(1));
    }

    static std::vector<std::string> listed() {
        // -7 is a sentinel: when the getter returns NULL the count must stay untouched, which the
        // EXPECT below checks.
        int count = -7;
        char** array = GetParam().get(&count, addon());
        if (array == nullptr) {
            EXPECT_EQ(count, -7) << "count written for NULL";
            return {};
        }
        return take_list(array, count);
    }
};

TEST_P(ScenePathList, PathsAreStoredAsGivenInOrder) {
    const PathListExports& the = GetParam();
    // None of these paths are normalised or checked on disk: the double slash, the relative path
    // and the nonexistent file are all kept byte for byte and in the order they were added.
    for (const char* path : {"/opt/measured//tool", "/opt/measured/tool", "relative/tool", "/nonexistent"})
        ASSERT_EQ(the.add(path, addon()), 0) << path;
    const std::vector<std::string> all{"/opt/measured//tool", "/opt/measured/tool", "relative/tool", "/nonexistent"};
    EXPECT_EQ(stored(), all);
    EXPECT_EQ(listed(), all);

    // Removal matches the exact string, so "/opt/measured//tool" survives the removal of
    // "/opt/measured/tool".
    ASSERT_EQ(the.remove("/opt/measured/tool", addon()), 0);
    EXPECT_EQ(stored(), (std::vector<std::string>{"/opt/measured//tool", "relative/tool", "/nonexistent"}));
}

TEST_P(ScenePathList, DuplicateAddAndAbsentRemoveChangeNothing) {
    const PathListExports& the = GetParam();
    ASSERT_EQ(the.add("/usr/bin/passwd", addon()), 0);
    const auto scene_before = read_file(the.scene.json_path);
    const auto policy_before = read_file(the.scene.policy_path);
    tarvo_test::clear_standin_calls();
    tarvo_test::SyslogListener listener;

    // A duplicate add gets -2 and a remove of an absent value gets -3. Both are logged at error
    // level, and neither rewrites the scene or the policy text.
    EXPECT_EQ(the.add("/usr/bin/passwd", addon()), -2);
    EXPECT_EQ(the.remove("/usr/bin/su", addon()), -3);
    auto lines = listener.wait_for(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_texts(lines)[0], "value /usr/bin/passwd already exists in " + the.variable);
    EXPECT_EQ(log_texts(lines)[1], "value /usr/bin/su not exists in " + the.variable);
    EXPECT_EQ(log_priority(lines[0]), 43);
    EXPECT_EQ(read_file(the.scene.json_path), scene_before);
    EXPECT_EQ(read_file(the.scene.policy_path), policy_before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

TEST_P(ScenePathList, ArgumentsAreCheckedBeforeTheSceneIsRead) {
    const PathListExports& the = GetParam();
    const auto before = read_file(the.scene.json_path);
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(the.add(nullptr, addon()), -1);
    // NULL is checked before the sync value: sync 9 still yields -1, not a sync refusal.
    EXPECT_EQ(the.remove(nullptr, addon(9)), -1) << "NULL before sync";
    // A value that is not valid UTF-8 is refused with 1 and logged with the "invalid utf-8 cstr: "
    // prefix. Sync 3 gets -14 from both edits.
    EXPECT_EQ(the.add("/opt/\xff", addon()), 1);
    EXPECT_EQ(the.add("/opt/tool", addon(3)), -14);
    EXPECT_EQ(the.remove("/opt/tool", addon(3)), -14);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(log_texts(lines)[0].starts_with("invalid utf-8 cstr: ")) << lines[0];
    EXPECT_EQ(read_file(the.scene.json_path), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

TEST_P(ScenePathList, UnsafeValuesAreRefusedOnAddButRemovable) {
    const PathListExports& the = GetParam();
    tarvo_test::SyslogListener listener;
    for (const std::string value : {"/opt/quo\"te", "/opt/line\nbreak", "/opt/tab\there", "/opt/esc\x1b[0m",
                                    "/opt/del\x7f"}) {
        SCOPED_TRACE(value);
        // Each round rewrites the fresh scene, because the previous round's hand edit and remove
        // changed it.
        the.scene.write();
        const auto before = read_file(the.scene.json_path);
        // The previous round's synchronisation logged progress lines: all of them are
        // in once the marker is, and they are forgotten before this round's add.
        listener.messages_before_marker();
        listener.clear();
        // Quotes, newlines, tabs, ESC and DEL are all refused on add with -1 and a single error
        // line, and the scene is left unchanged.
        EXPECT_EQ(the.add(value.c_str(), addon()), -1);
        auto errors = error_lines(listener.messages_before_marker());
        EXPECT_EQ(errors, std::vector<std::string>{"invalid character in value"});
        EXPECT_EQ(read_file(the.scene.json_path), before);

        // A hand-edited scene holding such a value can still be cleaned.
        edit_variable([&](nlohmann::json& list) { list["value"] = {"/opt/fine", value}; });
        // remove accepts the same value, so a scene holding it can still be cleaned, and
        // "/opt/fine" stays.
        EXPECT_EQ(the.remove(value.c_str(), addon()), 0);
        EXPECT_EQ(stored(), std::vector<std::string>{"/opt/fine"});
    }
}

TEST_P(ScenePathList, GetterAnswersNullForEmptyMissingAndNullCount) {
    const PathListExports& the = GetParam();
    // An empty list makes the getter answer NULL, and listed() then also checks that the count was
    // left alone.
    EXPECT_TRUE(listed().empty()) << "empty list";
    ASSERT_EQ(the.add("/usr/bin/mount", addon()), 0);
    EXPECT_EQ(the.get(nullptr, addon()), nullptr) << "NULL count";
    EXPECT_EQ(listed(), std::vector<std::string>{"/usr/bin/mount"});
    int count = 0;
    // The getter ignores sync: sync 9, refused by the edits, still lists the value.
    char** array = the.get(&count, addon(9));
    EXPECT_EQ(take_list(array, count), std::vector<std::string>{"/usr/bin/mount"}) << "sync is not looked at";

    // Stored with another variant, the list counts as missing.
    edit_variable([](nlohmann::json& list) { list["type"] = "package"; });
    // Once the variable's type is "package", the getter answers NULL, and add and remove answer -3
    // as for a missing list.
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(the.add("/usr/bin/umount", addon()), -3);
    EXPECT_EQ(the.remove("/usr/bin/mount", addon()), -3);
}

TEST_P(ScenePathList, EditCompilesTheModuleSection) {
    const PathListExports& the = GetParam();
    the.scene.make_compiled();
    ASSERT_EQ(the.add("/usr/sbin/insmod", addon(0)), 0);
    const std::string leaf = the.scene.module.substr(the.scene.module.rfind('.') + 1);
    // The section name is the scene name, an underscore and the module leaf: scene "obx_defender"
    // with module "exectl" gives "obx_defender_exectl". The compile comes between the merge and
    // the deploy.
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{the.scene.merge_call(),
                                        "compileSectionPolicy " + the.scene.scene_name + " " + the.scene.scene_name +
                                            "_" + leaf,
                                        "deployPolicy"}));
    // The rendered policy text holds the added path in double quotes, so the add reached the text
    // before it was compiled.
    EXPECT_NE(read_file(the.scene.policy_path).value().find("\"/usr/sbin/insmod\""), std::string::npos);
}

}  // namespace scene_test
