// The static-measurement library through its C interface, run as the daemon: the
// shared status and path-list behaviour on its module and two lists, and the
// checkpoint rule it edits itself.
#include "static_measure_fixture.h"

#include <scene_library_cases.h>

namespace static_measure_test {
namespace {

// Runs the shared status cases against this library's module name and scene, with its three status
// exports.
INSTANTIATE_TEST_SUITE_P(StaticMeasure, SceneStatus,
                         ::testing::Values(StatusExports{"static_measurement", static_measure_scene(),
                                                         tarvo_scene_static_measure_get_status,
                                                         tarvo_scene_static_measure_get_status_from_conf,
                                                         tarvo_scene_static_measure_set_status}));

// The two path lists go through the same shared cases. The name generator makes each test's suffix
// "files" or "kmod_files".
INSTANTIATE_TEST_SUITE_P(
    StaticMeasure, ScenePathList,
    ::testing::Values(PathListExports{"files", static_measure_scene(), "static_measure_files",
                                      tarvo_scene_static_measure_add_by_path,
                                      tarvo_scene_static_measure_remove_by_path,
                                      tarvo_scene_static_measure_get_policy_for_path},
                      PathListExports{"kmod_files", static_measure_scene(), "static_measure_kmod_files",
                                      tarvo_scene_static_measure_add_by_kmod_file,
                                      tarvo_scene_static_measure_remove_by_kmod_file,
                                      tarvo_scene_static_measure_get_policy_for_kmod_file}),
    [](const auto& info) { return info.param.name; });

class StaticMeasureCheckpoints : public ::testing::Test {
protected:
    // Each checkpoint test starts from a fresh sandbox and the default scene, whose checkpoint
    // rule has an empty permission list.
    void SetUp() override {
        prepare_scene_sandbox();
        write_scene();
    }

    static std::vector<std::string> listed() {
        // -7 is a sentinel. If the getter answers NULL, it must still be -7, proving the count is
        // left unwritten.
        int count = -7;
        char** array = tarvo_scene_static_measure_get_policy_for_checkpoint(&count, addon());
        if (array == nullptr) {
            EXPECT_EQ(count, -7) << "count written for NULL";
            return {};
        }
        return take_list(array, count);
    }
};

// Operations are appended in call order, not sorted by number. Adding 3, 1, 2 stores exec, read,
// write, and the getter returns the same order.
TEST_F(StaticMeasureCheckpoints, NumbersMapToOperationStrings) {
    ASSERT_EQ(tarvo_scene_static_measure_add_by_checkpoint(3, addon()), 0);
    ASSERT_EQ(tarvo_scene_static_measure_add_by_checkpoint(1, addon()), 0);
    ASSERT_EQ(tarvo_scene_static_measure_add_by_checkpoint(2, addon()), 0);
    EXPECT_EQ(stored_checkpoints(), (std::vector<std::string>{"exec", "read", "write"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"exec", "read", "write"}));

    ASSERT_EQ(tarvo_scene_static_measure_remove_by_checkpoint(2, addon()), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"exec", "read"}));
    ASSERT_EQ(tarvo_scene_static_measure_remove_by_checkpoint(3, addon()), 0);
    ASSERT_EQ(tarvo_scene_static_measure_remove_by_checkpoint(1, addon()), 0);
    // Removing the last operation leaves an empty list, which the getter answers with NULL instead
    // of a zero-length array.
    EXPECT_TRUE(listed().empty()) << "an empty list answers NULL";
    const auto document = static_measure_scene().module_document();
    // rules[0] has no name and also carries a permission list. Its untouched ["open"] shows the
    // edit picks the rule by name, not by position.
    EXPECT_EQ(document["rules"][0]["permission"], nlohmann::json::array({"open"})) << "the unnamed rule is left alone";
}

TEST_F(StaticMeasureCheckpoints, RefusalsAreLoggedAndChangeNothing) {
    // The scene starts with "read" present, so the "present" case can hit a duplicate and the
    // "absent" case a missing "write".
    write_scene({.permission = R"(["read"])"});
    const auto before = read_file(sm_json);
    struct Case {
        const char* what;
        int (*edit)(std::uint32_t, AddonInfo);
        std::uint32_t checkpoint;
        std::uint32_t sync;
        int code;
        const char* line;  // nullptr: no line
    };
    // Invalid numbers 0 and 4 give -1 on both add and remove. Addon 3 fails with -14 before the
    // number is looked at and logs nothing. A duplicate gives -2 and a missing value -3, each
    // logged once with the operation string, not the number.
    const Case cases[] = {
        {"number 0", tarvo_scene_static_measure_add_by_checkpoint, 0, 1, -1, "invalid parameter check point invalid"},
        {"number 4", tarvo_scene_static_measure_remove_by_checkpoint, 4, 1, -1,
         "invalid parameter check point invalid"},
        {"sync before number", tarvo_scene_static_measure_add_by_checkpoint, 9, 3, -14, nullptr},
        {"present", tarvo_scene_static_measure_add_by_checkpoint, 1, 1, -2, "value read already exists in check point"},
        {"absent", tarvo_scene_static_measure_remove_by_checkpoint, 2, 1, -3, "value write not exists in check point"},
    };
    tarvo_test::SyslogListener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing per case makes each case's expected line count stand alone.
        listener.clear();
        EXPECT_EQ(c.edit(c.checkpoint, addon(c.sync)), c.code);
        auto lines = log_texts(listener.messages_before_marker());
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // No refusal may change the scene file or reach a policy step.
    EXPECT_EQ(read_file(sm_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

TEST_F(StaticMeasureCheckpoints, SceneWithoutTheRuleOrTheModule) {
    tarvo_test::SyslogListener listener;
    // The rule is renamed, so both edits miss it with -3 and the getter answers NULL.
    write_scene({.permission = R"(["read"])", .rule_name = R"("other_rule")"});
    EXPECT_EQ(tarvo_scene_static_measure_add_by_checkpoint(3, addon()), -3);
    EXPECT_EQ(tarvo_scene_static_measure_remove_by_checkpoint(1, addon()), -3);
    EXPECT_TRUE(listed().empty());
    // A JSON null name is not a missing key, yet it still never matches the rule name.
    write_scene({.permission = R"(["read"])", .rule_name = "null"});
    EXPECT_TRUE(listed().empty()) << "a rule without a name never matches";
    // Only the two edits log; the three getter calls in this part add no line.
    auto lines = log_texts(listener.wait_for(2));
    ASSERT_EQ(lines.size(), 2u) << "the getter logs nothing for a missing rule";
    // The ValueNotExists list field carries the whole text "rule name measure_checkpoint not
    // found", so the variant's "value X not exists in Y" wraps it.
    EXPECT_EQ(lines[0], "value exec not exists in rule name measure_checkpoint not found");
    EXPECT_EQ(lines[1], "value read not exists in rule name measure_checkpoint not found");

    listener.clear();
    // Renaming the module key removes the root module. The edit gives General (-100) with its
    // "Error: " prefix, and the getter logs its own fixed line.
    write_scene({.module_name = "measurement"});
    EXPECT_EQ(tarvo_scene_static_measure_add_by_checkpoint(1, addon()), -100);
    EXPECT_TRUE(listed().empty());
    lines = log_texts(listener.wait_for(2));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error: Root module not found");
    EXPECT_EQ(lines[1], "ERROR: root module get failed");
}

// A missing file logs the load error with its errno text. A JSON object that is not a valid scene
// logs the deserialization failure as a multi-line report at error level (43).
TEST_F(StaticMeasureCheckpoints, GetterLogsLoadFailuresInTheMultiLineForm) {
    tarvo_test::SyslogListener listener;
    std::filesystem::remove(sm_json);
    EXPECT_TRUE(listed().empty());
    write_file(sm_json, "{\"scene\": 1}");
    EXPECT_TRUE(listed().empty());
    auto lines = listener.wait_for(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_texts(lines)[0], "failed to load json from " + sm_json + ": No such file or directory (os error 2)");
    const std::string parse_failure = log_texts(lines)[1];
    EXPECT_TRUE(parse_failure.starts_with("when deserializing loaded json bytes to policy\n\nCaused by:\n    "))
        << parse_failure;
    // With one cause, the report puts it directly under "Caused by:", without the "0: " numbering
    // used for several causes.
    EXPECT_EQ(parse_failure.find("\n    0: "), std::string::npos) << "a single cause is not numbered";
    EXPECT_EQ(log_priority(lines[1]), 43);
}

TEST_F(StaticMeasureCheckpoints, OperationHoldingANulIsSkippedNotCut) {
    // The JSON escape puts a real NUL inside the second string. That entry is dropped whole,
    // leaving count 2, rather than cut to "wr".
    write_scene({.permission = R"(["read", "wr\u0000ite", "exec"])"});
    int count = 0;
    char** array = tarvo_scene_static_measure_get_policy_for_checkpoint(&count, addon());
    ASSERT_EQ(count, 2);
    EXPECT_EQ(take_list(array, count), (std::vector<std::string>{"read", "exec"}));
    // A NULL count makes the export answer NULL without loading anything.
    EXPECT_EQ(tarvo_scene_static_measure_get_policy_for_checkpoint(nullptr, addon()), nullptr);
}

TEST_F(StaticMeasureCheckpoints, EditCompilesTheModuleSection) {
    // In a compiled scene, a successful edit records merge, module-section compile and deploy in
    // that order. The policy file then shows the new "write" operation in braces.
    static_measure_scene().make_compiled();
    ASSERT_EQ(tarvo_scene_static_measure_add_by_checkpoint(2, addon(0)), 0);
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{"tarvo2_scene_plugin_merge_policy obx_defender",
                                        "compileSectionPolicy obx_defender obx_defender_static_measurement",
                                        "deployPolicy"}));
    EXPECT_NE(read_file(sm_policy).value().find("{write}"), std::string::npos) << read_file(sm_policy).value();
}

}  // namespace
}  // namespace static_measure_test
