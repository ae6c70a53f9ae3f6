// Scene store operations on real scene files in the sandbox: what each one
// changes, saves and synchronises, and that a refused edit touches nothing.
#include "json.h"
#include "policy_json.h"
#include "render.h"

#include <store_fixtures.h>

#include <cstdlib>

namespace {

using namespace store_test;
using scene::ModuleKind;
using scene::StrListKind;
using scene::SyncMode;
using tarvo_test::standin_calls;

// The call recorded for the merge step; every successful save and sync in this file expects it
// first.
const std::string merge_call = "tarvo2_scene_plugin_merge_policy obx_defender";

// Defaults to the file list with files-only sync; tests pass another key or sync mode where they
// need one.
scene::SceneContext context(const std::string& key = file_list_key, SyncMode sync = SyncMode::FilesOnly) {
    return {scene_json, policy_text, key, sync};
}

// Reads back what was saved. A load failure is recorded as a non-fatal failure with its chain
// text, and an empty Policy is returned so the test can go on.
scene::Policy saved_policy() {
    auto policy = scene::load_policy(scene_json);
    EXPECT_TRUE(policy.has_value()) << policy.error().chain_text();
    return policy.value_or(scene::Policy{});
}

// Returns the list of the given kind from the first variable of that name in the root module. at()
// throws when the module is absent, and a missing variable fails the test and gives an empty list.
std::vector<std::string> saved_list(std::string_view module, std::string_view variable, StrListKind kind) {
    scene::Policy policy = saved_policy();
    for (const auto& v : policy.modules.at(std::string(module)).variables)
        if (v.name == variable) return *v.value.str_list(kind);
    ADD_FAILURE() << "no variable " << variable;
    return {};
}

class StoreTest : public SceneFiles {};

// ---------------------------------------------------------------- load and save

struct LoadCase {
    // Lets gtest show the case name in failure messages instead of dumping the struct's bytes.
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string content;  // empty: no file at all
    int code;
    std::string text;
};

class StoreLoadFailureTest : public StoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(StoreLoadFailureTest, CodeAndText) {
    const LoadCase& c = GetParam();
    std::filesystem::remove(scene_json);
    // An empty `content` means no scene file at all, which is the Missing case.
    if (!c.content.empty()) write_file(scene_json, c.content);
    auto policy = scene::load_policy(scene_json);
    ASSERT_FALSE(policy.has_value());
    EXPECT_EQ(policy.error().code(), c.code);
    // Only the leading c.text.size() characters are compared, so the parser's position details
    // after the prefix do not matter.
    EXPECT_EQ(policy.error().chain_text().substr(0, c.text.size()), c.text);
}

// Read failures give -100 and the read error's text; a file that reads but is not a scene gives 1
// and the deserialisation prefix.
INSTANTIATE_TEST_SUITE_P(
    StoreFiles, StoreLoadFailureTest,
    ::testing::Values(
        LoadCase{"Missing", "", -100,
                 "failed to load json from /etc/tarvo-scene/scene/obx_exectl.json: No such file or directory (os error 2)"},
        LoadCase{"NotUtf8", exectl_scene("[\"/usr/bin/\xff\"]"), -100,
                 "failed to load json from /etc/tarvo-scene/scene/obx_exectl.json: stream did not contain valid UTF-8"},
        LoadCase{"TrailingText", exectl_scene() + "{}", 1,
                 "when deserializing loaded json bytes to policy: trailing characters at line"},
        LoadCase{"NotAScene", "[1, 2]", 1, "when deserializing loaded json bytes to policy: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading a directory fails at the read, with EISDIR's text.
TEST_F(StoreTest, LoadOfADirectoryFails) {
    auto policy = scene::load_policy("/etc/tarvo-scene/scene");
    ASSERT_FALSE(policy.has_value());
    EXPECT_EQ(policy.error().chain_text(),
              "failed to load json from /etc/tarvo-scene/scene: Is a directory (os error 21)");
}

TEST_F(StoreTest, SaveWritesTheCanonicalFormWithoutMarks) {
    scene::Policy policy = saved_policy();
    // Sets both change marks before the save, to show that the marks are not written to the file.
    policy.modules.at("exectl").section_changed = true;
    policy.modules.at("exectl").enable_dyn_changed = true;
    ASSERT_TRUE(scene::save_policy(scene_json, policy).has_value());

    std::string written = *read_file(scene_json);
    EXPECT_EQ(written, scene::serialize_policy(policy));
    EXPECT_EQ(written.back(), '}');
    EXPECT_EQ(written.find("changed"), std::string::npos);
    // Offset 1 follows the opening brace at 0, so "scene" is the first key, written on its own
    // line with a two-space indent.
    EXPECT_EQ(written.find("\n  \"scene\": \"obx_defender\",\n"), 1u);
}

TEST_F(StoreTest, SaveKeepsModeAndOwnerOfTheReplacedFile) {
    ASSERT_EQ(::chmod(scene_json.c_str(), 0640), 0);
    // Uid 123 and gid 456 belong to no one; changing ownership to them needs root.
    ASSERT_EQ(::chown(scene_json.c_str(), 123, 456), 0);
    // The save replaces the file, yet mode 0640 and the owner carry over to the new one.
    ASSERT_TRUE(scene::save_policy(scene_json, saved_policy()).has_value());
    struct stat status {};
    ASSERT_EQ(::stat(scene_json.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, 123u);
    EXPECT_EQ(status.st_gid, 456u);
}

// ---------------------------------------------------------------- list edits

TEST_F(StoreTest, AddAppendsSavesAndSynchronises) {
    // Adding puts the new path at the end, after /usr/bin/python3.
    ASSERT_TRUE(scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false).has_value());

    EXPECT_EQ(saved_list("exectl", "exectl_file_permissive_list", StrListKind::Path),
              (std::vector<std::string>{"/usr/bin/python3", "/usr/bin/bash"}));
    std::string text = *read_file(policy_text);
    EXPECT_NE(text.find("strlist exectl_file_permissive_list = \"/usr/bin/python3\", \"/usr/bin/bash\"\n"),
              std::string::npos);
    // The policy text is exactly what render_policy makes from the saved scene, so file and text
    // agree.
    EXPECT_EQ(text, scene::render_policy(saved_policy()).text);
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

TEST_F(StoreTest, ListEditMarksTheSectionChanged) {
    // With a compiled policy, an existing policy text and status "1" in place, incremental sync
    // goes past the merge to a section compile and a deploy.
    write_file(compiled_policy, "compiled");
    write_file(policy_text, "old");
    set_vext_status("1");
    auto ctx = context(package_list_key, SyncMode::Incremental);
    ASSERT_TRUE(scene::update_str_list(ctx, "bash", StrListKind::Package, false).has_value());
    EXPECT_EQ(standin_calls(), (std::vector<std::string>{merge_call,
                                                         "compileSectionPolicy obx_defender obx_defender_exectl",
                                                         "deployPolicy"}));
}

TEST_F(StoreTest, RemoveTakesOnlyTheFirstOccurrence) {
    // The list holds "a" twice; a single remove drops only the first, leaving b, a.
    write_file(scene_json, exectl_scene(R"(["a", "b", "a"])"));
    ASSERT_TRUE(scene::update_str_list(context(), "a", StrListKind::Path, true).has_value());
    EXPECT_EQ(saved_list("exectl", "exectl_file_permissive_list", StrListKind::Path),
              (std::vector<std::string>{"b", "a"}));
}

TEST_F(StoreTest, RemovingTheLastValueLeavesAnEmptyList) {
    // Removing the only value leaves an empty list, which the policy text renders as NULL; the
    // sync still runs.
    ASSERT_TRUE(scene::update_str_list(context(), "/usr/bin/python3", StrListKind::Path, true).has_value());
    EXPECT_TRUE(saved_list("exectl", "exectl_file_permissive_list", StrListKind::Path).empty());
    EXPECT_NE(read_file(policy_text)->find("strlist exectl_file_permissive_list = NULL\n"), std::string::npos);
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

// `many` makes the test call multi_update_str_list with the single value instead of
// update_str_list.
struct RefusedCase {
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string key;
    std::string value;
    StrListKind kind;
    bool remove;
    bool many;
    int code;
    std::string text;
};

class StoreRefusedEditTest : public StoreTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused edit changes neither file and calls neither outside library.
TEST_P(StoreRefusedEditTest, LeavesFilesAndLibrariesAlone) {
    const RefusedCase& c = GetParam();
    // A known policy text and a snapshot of the scene let the test prove that neither file was
    // rewritten.
    write_file(policy_text, "old policy text");
    std::string scene_before = *read_file(scene_json);

    // Full sync, so any call that reached an outside library would be recorded and fail the test.
    auto ctx = context(c.key, SyncMode::Full);
    std::vector<std::string> values{c.value};
    auto result = c.many ? scene::multi_update_str_list(ctx, values, c.kind, c.remove)
                         : scene::update_str_list(ctx, c.value, c.kind, c.remove);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().chain_text(), c.text);
    EXPECT_EQ(read_file(scene_json), scene_before);
    EXPECT_EQ(read_file(policy_text), "old policy text");
    EXPECT_TRUE(standin_calls().empty());
}

// Keys are "root.variable" or "root.sub.variable". A missing root or sub-module gives -100; a
// missing variable, or one of another kind, gives -3, as does removing an absent value; adding a
// present one gives -2.
INSTANTIATE_TEST_SUITE_P(
    StoreEdits, StoreRefusedEditTest,
    ::testing::Values(
        RefusedCase{"AddPresent", file_list_key, "/usr/bin/python3", StrListKind::Path, false, false, -2,
                    "value /usr/bin/python3 already exists in exectl_file_permissive_list"},
        RefusedCase{"RemoveAbsent", file_list_key, "/usr/bin/bash", StrListKind::Path, true, false, -3,
                    "value /usr/bin/bash not exists in exectl_file_permissive_list"},
        RefusedCase{"RootModuleMissing", "kmodctl.list", "x", StrListKind::Path, false, false, -100,
                    "Error: root module not found"},
        RefusedCase{"SubModuleMissing", "exectl.nothing.list", "x", StrListKind::Path, false, false, -100,
                    "Error: failed to get mut ref"},
        RefusedCase{"VariableMissing", "exectl.nothing", "x", StrListKind::Path, false, false, -3,
                    "Variable nothing not found"},
        RefusedCase{"VariableOfAnotherKind", file_list_key, "x", StrListKind::Func, false, false, -3,
                    "Variable exectl_file_permissive_list not found"},
        RefusedCase{"ManyRootModuleMissing", "kmodctl.list", "x", StrListKind::Path, false, true, -100,
                    "Error: root module not found"},
        RefusedCase{"ManySubModuleMissing", "exectl.nothing.list", "x", StrListKind::Path, true, true, -100,
                    "Error: failed to get mut ref"},
        RefusedCase{"ManyVariableOfAnotherKind", package_list_key, "x", StrListKind::Path, false, true, -3,
                    "Variable exectl_package_permissive_list not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, OnlyTheFirstVariableOfANameCounts) {
    std::string text = exectl_scene();
    // A second variable of the same name, this one a package list.
    text.replace(text.find("{\"name\": \"exectl_package_permissive_list\""), 0,
                 R"({"name": "exectl_file_permissive_list", "value": {"type": "package", "value": []}},)");
    write_file(scene_json, text);
    // The package-kind edit fails and the getter finds nothing, so the package-typed duplicate is
    // never reached; only the first variable of a name is looked at.
    auto result = scene::update_str_list(context(), "bash", StrListKind::Package, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -3);
    // The count is left at -1, since it is untouched when the answer is null.
    int count = -1;
    EXPECT_EQ(scene::get_str_list(context(), StrListKind::Package, &count), nullptr);
}

TEST_F(StoreTest, EditOfAnUnloadableSceneGivesTheLoadError) {
    // "{" reads but fails to deserialise, so the edit gives the load error's code 1 and calls no
    // library.
    write_file(scene_json, "{");
    auto result = scene::update_str_list(context(), "x", StrListKind::Path, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), 1);
    EXPECT_TRUE(standin_calls().empty());
}

TEST_F(StoreTest, SyncFailureCarriesTheOperationsContext) {
    // Removing the library from the sandbox makes dlopen fail in the sync step, which gives -15.
    std::filesystem::remove("/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0");
    auto result = scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -15);
    EXPECT_EQ(result.error().chain_text(),
              "when updating str list data: failed to dlopen libtarvo_scene_pluginmgr.so.0");
    // The save came before the synchronisation and stays.
    EXPECT_EQ(saved_list("exectl", "exectl_file_permissive_list", StrListKind::Path).size(), 2u);

    // After the first edit the list already holds bash; the multi-value edit adds z and fails the
    // same way, but its chain text starts with its own operation name.
    auto many = scene::multi_update_str_list(context(), std::vector<std::string>{"z"}, StrListKind::Path, false);
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().chain_text(),
              "when multi updating str list data: failed to dlopen libtarvo_scene_pluginmgr.so.0");
}

// ---------------------------------------------------------------- many-value edits

struct ManyCase {
    friend void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string before;
    std::vector<std::string> values;
    bool remove;
    std::vector<std::string> after;
};

class StoreManyValueTest : public StoreTest, public ::testing::WithParamInterface<ManyCase> {};

TEST_P(StoreManyValueTest, ListAfterTheEdit) {
    const ManyCase& c = GetParam();
    // The first list is the file list, left empty; c.before fills the package list that the edit
    // changes.
    write_file(scene_json, exectl_scene("[]", c.before));
    auto result = scene::multi_update_str_list(context(package_list_key), c.values, StrListKind::Package, c.remove);
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    EXPECT_EQ(saved_list("exectl", "exectl_package_permissive_list", StrListKind::Package), c.after);
    // Saved and synchronised even when nothing changed.
    EXPECT_EQ(read_file(policy_text), scene::render_policy(saved_policy()).text);
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

// Adding skips values already present and repeats within the call (a, b, a onto [b] gives b, a);
// removing drops every occurrence and ignores absent values (a, x from a, b, a, c gives b, c).
INSTANTIATE_TEST_SUITE_P(
    StoreLists, StoreManyValueTest,
    ::testing::Values(
        ManyCase{"AddSkipsPresentAndRepeated", R"(["b"])", {"a", "b", "a"}, false, {"b", "a"}},
        ManyCase{"AddKeepsCallOrder", "[]", {"c", "a", "b"}, false, {"c", "a", "b"}},
        ManyCase{"RemoveEveryOccurrence", R"(["a", "b", "a", "c"])", {"a", "x"}, true, {"b", "c"}},
        ManyCase{"RemoveNothingPresent", R"(["a"])", {"x", "y"}, true, {"a"}},
        ManyCase{"RemoveAll", R"(["a", "b"])", {"b", "a"}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreListValues, AppendMissingValuesSurvivesReallocation) {
    // Short strings live inside the string objects; a reallocation while views
    // point at them would lose the duplicates.
    std::vector<std::string> list{"a", "b"};
    // Shrinking makes the first append reallocate the list while the call may still hold views
    // into it.
    list.shrink_to_fit();
    std::vector<std::string> values;
    // 0..99 mod 10 gives the ten digits, each ten times; only the first of each is added, in
    // first-seen order, and the trailing "a" is already present.
    for (int i = 0; i < 100; ++i) values.push_back(std::to_string(i % 10));
    values.push_back("a");
    scene::append_missing_values(list, values);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

// ---------------------------------------------------------------- module status

struct StatusCase {
    // Status and module number together tell the unnamed cases apart.
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status << " module " << int(c.module); }
    std::uint32_t status;
    ModuleKind module;
    bool enabled;
    scene::Interactive interactive;
    std::uint8_t reads_back;
};

class StoreSetStatusTest : public StoreTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StoreSetStatusTest, StoresAndReadsBack) {
    const StatusCase& c = GetParam();
    // The key is empty; these calls find the module through ModuleKind.
    ASSERT_TRUE(scene::set_module_status(context(""), c.module, c.status).has_value());
    scene::Policy policy = saved_policy();
    const scene::Module& module = c.module == ModuleKind::ExectlScripts ? policy.modules.at("exectl").modules.at("scripts")
                                  : c.module == ModuleKind::Netctl      ? policy.modules.at("netctl")
                                                                        : policy.modules.at("exectl");
    EXPECT_EQ(module.enabled, c.enabled);
    EXPECT_EQ(module.interactive, c.interactive);
    auto status = scene::get_module_status(context(""), c.module);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.reads_back);
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

// 0 disables; 1 enables with no interaction; 2 enables with Authorize; 3 enables with Notice but
// reads back as 1.
INSTANTIATE_TEST_SUITE_P(
    StoreStatuses, StoreSetStatusTest,
    ::testing::Values(StatusCase{0, ModuleKind::Exectl, false, scene::Interactive::Disabled, 0},
                      StatusCase{1, ModuleKind::Exectl, true, scene::Interactive::Disabled, 1},
                      StatusCase{2, ModuleKind::Exectl, true, scene::Interactive::Authorize, 2},
                      StatusCase{3, ModuleKind::Exectl, true, scene::Interactive::Notice, 1},
                      StatusCase{2, ModuleKind::Netctl, true, scene::Interactive::Authorize, 2},
                      StatusCase{1, ModuleKind::ExectlScripts, true, scene::Interactive::Disabled, 1}));

// Setting the status a module already has still marks its variable changed.
TEST_F(StoreTest, UnchangedStatusIsStillSentIncrementally) {
    write_file(compiled_policy, "compiled");
    write_file(policy_text, "old");
    set_vext_status("1");
    // Exectl already reads back 1, yet incremental sync still sends the dynamic variable change
    // after the merge.
    ASSERT_TRUE(scene::set_module_status(context("", SyncMode::Incremental), ModuleKind::Exectl, 1).has_value());
    EXPECT_EQ(standin_calls(), (std::vector<std::string>{merge_call, "modifyDynamicVariable obx_defender exectl 1"}));
}

struct StatusRefusal {
    friend void PrintTo(const StatusRefusal& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint32_t status;
    // A raw byte, so the cases can cast values past the last ModuleKind.
    std::uint8_t module;
    int code;
    std::string text;
};

class StoreStatusRefusalTest : public StoreTest, public ::testing::WithParamInterface<StatusRefusal> {};

// The argument checks come before the scene is read: with no scene file at all
// the argument's own error is the answer.
TEST_P(StoreStatusRefusalTest, ArgumentsCheckedBeforeReading) {
    const StatusRefusal& c = GetParam();
    // With no scene file, any attempt to read it would answer with the load error instead of the
    // argument error.
    std::filesystem::remove(scene_json);
    auto result = scene::set_module_status(context(""), static_cast<ModuleKind>(c.module), c.status);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().chain_text(), c.text);
    // The refused call did not create a scene file either.
    EXPECT_FALSE(std::filesystem::exists(scene_json));
}

// Status is checked before the module: 4 with module 14 reports the status. Modules above 13 are
// invalid, and status 2 is refused on modules 4 and 7.
INSTANTIATE_TEST_SUITE_P(
    StoreArguments, StoreStatusRefusalTest,
    ::testing::Values(StatusRefusal{"StatusAbove3", 4, 0, 1, "status invalid"},
                      StatusRefusal{"StatusBeforeModule", 4, 14, 1, "status invalid"},
                      StatusRefusal{"ModuleAbove13", 1, 14, 1, "module invalid "},
                      StatusRefusal{"AlarmOnAdmctl", 2, 4, -100, "Error: only exectl devctl netctl can set alarm status"},
                      StatusRefusal{"AlarmOnScripts", 2, 7, -100,
                                    "Error: only exectl devctl netctl can set alarm status"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, MissingStatusModule) {
    std::string before = *read_file(scene_json);
    auto root = scene::set_module_status(context(""), ModuleKind::Taskctl, 1);
    ASSERT_FALSE(root.has_value());
    // A missing root module gives this text with a trailing space; the missing sub-module below
    // gives it without one.
    EXPECT_EQ(root.error().chain_text(), "error when get module ");
    EXPECT_EQ(root.error().code(), 1);
    auto sub = scene::set_module_status(context(""), ModuleKind::ExectlTemporaryFiles, 1);
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error().chain_text(), "error when get module");
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(standin_calls().empty());

    // The getter reports a missing sub-module with a text of its own.
    auto get = scene::get_module_status(context(""), ModuleKind::ExectlTemporaryFiles);
    ASSERT_FALSE(get.has_value());
    EXPECT_EQ(get.error().chain_text(), "get module failed");
}

TEST_F(StoreTest, GetStatusReadsTheFileBeforeCheckingTheKind) {
    // Unlike set_module_status, the getter loads the file first: with a scene present, kind 14
    // fails at the module lookup.
    auto bad_kind = scene::get_module_status(context(""), static_cast<ModuleKind>(14));
    ASSERT_FALSE(bad_kind.has_value());
    EXPECT_EQ(bad_kind.error().chain_text(), "error when loading module json path");
    std::filesystem::remove(scene_json);
    // With no scene file the same bad kind gives the load error's -100, because loading comes
    // first.
    auto missing = scene::get_module_status(context(""), static_cast<ModuleKind>(14));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), -100);
}

// ---------------------------------------------------------------- list getter

struct Strings {
    // Owns what get_str_list returns and frees each entry and then the array when the test ends,
    // even if an assertion returns early.
    char** array = nullptr;
    int count = 0;
    ~Strings() {
        // The loop is skipped when the array is null, so a failed get frees nothing but the null
        // array.
        for (int i = 0; array != nullptr && i < count; ++i) std::free(array[i]);
        std::free(array);
    }
};

TEST_F(StoreTest, GetStrListHandsOutExactlyTheValues) {
    // An empty string and a path with a space must come back unchanged.
    write_file(scene_json, exectl_scene(R"(["/a", "", "/c d"])"));
    Strings list;
    // -7 shows that a successful get overwrites the count, here with 3.
    list.count = -7;
    list.array = scene::get_str_list(context(), StrListKind::Path, &list.count);
    ASSERT_NE(list.array, nullptr);
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.array[0], "/a");
    EXPECT_STREQ(list.array[1], "");
    EXPECT_STREQ(list.array[2], "/c d");
    // Each entry is its own malloc'd block that the caller may grow or free.
    list.array[1] = static_cast<char*>(std::realloc(list.array[1], 64));
    ASSERT_NE(list.array[1], nullptr);
    // Reading the list calls no outside library.
    EXPECT_EQ(standin_calls(), std::vector<std::string>{});
}

struct NullCase {
    friend void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string scene;  // empty: no scene file
    std::string key;
    StrListKind kind;
};

class StoreGetStrListNullTest : public StoreTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(StoreGetStrListNullTest, NullWithCountUntouched) {
    const NullCase& c = GetParam();
    std::filesystem::remove(scene_json);
    if (!c.scene.empty()) write_file(scene_json, c.scene);
    int count = 42;
    // Every case gives null with the count untouched; an empty list gives null too, not an empty
    // array.
    EXPECT_EQ(scene::get_str_list(context(c.key), c.kind, &count), nullptr);
    EXPECT_EQ(count, 42);
}

INSTANTIATE_TEST_SUITE_P(
    StoreLists, StoreGetStrListNullTest,
    ::testing::Values(NullCase{"EmptyList", exectl_scene("[]"), file_list_key, StrListKind::Path},
                      NullCase{"AnotherKind", exectl_scene(), file_list_key, StrListKind::Func},
                      NullCase{"MissingVariable", exectl_scene(), "exectl.nothing", StrListKind::Path},
                      NullCase{"MissingRootModule", exectl_scene(), "kmodctl.list", StrListKind::Path},
                      NullCase{"MissingSubModule", exectl_scene(), "exectl.nothing.list", StrListKind::Path},
                      NullCase{"ValueHoldingNul", exectl_scene(R"(["/a", "/b\u0000c"])"), file_list_key,
                               StrListKind::Path},
                      NullCase{"NoSceneFile", "", file_list_key, StrListKind::Path},
                      NullCase{"BrokenSceneFile", "{", file_list_key, StrListKind::Path}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, GetStrListLogsALoadFailure) {
    tarvo_test::SyslogListener listener;
    std::filesystem::remove(scene_json);
    int count = 0;
    EXPECT_EQ(scene::get_str_list(context(), StrListKind::Path, &count), nullptr);
    // Exactly one message is logged before the listener's marker.
    auto messages = listener.messages_before_marker();
    ASSERT_EQ(messages.size(), 1u);
    // rfind at position 0 checks that the text starts with the load failure prefix.
    EXPECT_EQ(log_texts(messages)[0].rfind("failed to load json from ", 0), 0u);
    // The failure is logged with priority 43.
    EXPECT_EQ(log_priority(messages[0]), 43);
}

}  // namespace
