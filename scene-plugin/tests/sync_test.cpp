// Synchronisation against the stand-in interpreter and plug-in manager: the calls
// each SyncMode makes, in order, the log lines, and the result codes.
#include "json.h"
#include "policy_json.h"
#include "render.h"
#include "sync.h"
#include "thirdlib.h"

#include <store_fixtures.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace store_test;
using scene::SyncMode;
using tarvo_test::standin_calls;

const std::string merge_call = "tarvo2_scene_plugin_merge_policy obx_defender";

// The test scene with change marks as a hand-edited file may hold them: they act
// as if an operation had set them.
scene::Policy marked_policy(bool section_changed, bool dyn_changed) {
    std::string text = exectl_scene();
    // The search text occurs only where the exectl module closes before netctl. Its first 11
    // characters, '"addon": ""', are replaced, which sets section_changed on exectl.
    if (section_changed) text.replace(text.find("\"addon\": \"\"},\n  \"netctl\""), 11, "\"addon\": \"\", \"section_changed\": true");
    // The first '"enabled": false, "interactive"' is the scripts sub-module, since exectl is
    // enabled and netctl comes later. Its 17 characters up to the comma are replaced, which marks
    // scripts as changed. This is why the expected calls read "scripts 0".
    if (dyn_changed) text.replace(text.find("\"enabled\": false, \"interactive\""), 17, "\"enabled\": false, \"enable_dyn_changed\": true,");
    auto policy = scene::parse_policy(text);
    EXPECT_TRUE(policy.has_value()) << policy.error().message;
    return *policy;
}

class SyncTest : public SceneFiles {
protected:
    void SetUp() override {
        SceneFiles::SetUp();
        // The framework starts enabled, so tests that need a disabled one set "0" themselves.
        set_vext_status("1");
    }
    // Incremental synchronisation needs both the compiled policy and the policy text. The mode
    // table shows that without either file it falls back to a plain deploy.
    void make_incremental_possible() {
        write_file(compiled_policy, "compiled");
        write_file(policy_text, "old text");
    }
    // Waits a little past `count`, so an unexpected extra line shows up too.
    // Everything logged so far.
    std::vector<std::string> logged() { return log_texts(listener.messages_before_marker()); }

    // The listener is a member, so it starts with the fixture and catches every line of the
    // synchronisation under test.
    tarvo_test::SyslogListener listener;
};

struct ModeCase {
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    SyncMode mode;
    bool compiled_exists;
    bool text_exists;
    const char* vext;
    std::vector<std::string> calls;  // after the merge
    std::vector<std::string> log;    // after the two merge lines
};

class SyncModeTest : public SyncTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SyncModeTest, CallsInOrder) {
    const ModeCase& c = GetParam();
    if (c.compiled_exists) write_file(compiled_policy, "compiled");
    if (c.text_exists) write_file(policy_text, "old text");
    set_vext_status(c.vext);
    // Both change kinds are marked, so each mode's row shows which of them it acts on.
    scene::Policy policy = marked_policy(true, true);

    auto result = scene::sync_policy(policy_text, policy, c.mode);

    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    // The policy text is rewritten in every mode, including FilesOnly, before any call to the
    // plug-in manager.
    EXPECT_EQ(read_file(policy_text), scene::render_policy(policy).text);
    std::vector<std::string> expected_calls{merge_call};
    expected_calls.insert(expected_calls.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(standin_calls(), expected_calls);
    std::vector<std::string> expected_log{"os arch: aarch64 Desktop"};
    expected_log.insert(expected_log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(logged(), expected_log);
}

const std::vector<std::string> incremental_calls{
    "modifyDynamicVariable obx_defender scripts 0",
    "compileSectionPolicy obx_defender obx_defender_exectl",
    "deployPolicy",
};
const std::vector<std::string> incremental_log{
    "change dyn_var: obx_defender scripts 0",
    "change section: scene:obx_defender name:obx_defender_exectl",
    "deploy policy ok",
};

// FilesOnly only merges. Full deploys when the status is "1" and otherwise compiles the initial
// policy. Incremental deploys when either file is missing and compiles the initial policy when the
// status is not exactly "1", so "1\n" counts as disabled. The unknown mode 3 takes the incremental
// path even with status "-3".
INSTANTIATE_TEST_SUITE_P(
    SyncModes, SyncModeTest,
    ::testing::Values(
        ModeCase{"FilesOnlyEnabled", SyncMode::FilesOnly, true, true, "1", {}, {}},
        ModeCase{"FilesOnlyDisabled", SyncMode::FilesOnly, false, false, "0", {}, {}},
        ModeCase{"FullEnabled", SyncMode::Full, true, true, "1", {"deployPolicy"}, {"deploy policy ok"}},
        ModeCase{"FullDisabled", SyncMode::Full, true, true, "0", {"compileInitPolicy"}, {"only compile policy"}},
        ModeCase{"IncrementalWithoutCompiledPolicy", SyncMode::Incremental, false, true, "1", {"deployPolicy"},
                 {"deploy policy ok"}},
        ModeCase{"IncrementalWithoutPolicyText", SyncMode::Incremental, true, false, "1", {"deployPolicy"},
                 {"deploy policy ok"}},
        ModeCase{"IncrementalDisabled", SyncMode::Incremental, true, true, "0", {"compileInitPolicy"},
                 {"only compile policy"}},
        ModeCase{"IncrementalStatusWithNewline", SyncMode::Incremental, true, true, "1\n", {"compileInitPolicy"},
                 {"only compile policy"}},
        ModeCase{"Incremental", SyncMode::Incremental, true, true, "1", incremental_calls, incremental_log},
        ModeCase{"UnknownModeActsIncremental", static_cast<SyncMode>(3), true, true, "-3", incremental_calls,
                 incremental_log}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, IncrementalStatusChangeSetsVariableWithoutDeploy) {
    make_incremental_possible();
    // With only the dynamic mark set, the incremental path changes the variable and compiles and
    // deploys nothing.
    auto result = scene::sync_policy(policy_text, marked_policy(false, true), SyncMode::Incremental);
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    EXPECT_EQ(standin_calls(), (std::vector<std::string>{merge_call, "modifyDynamicVariable obx_defender scripts 0"}));
}

TEST_F(SyncTest, IncrementalWithoutChangesDeploysNothing) {
    make_incremental_possible();
    // Without any change marks, only the merge runs.
    auto result = scene::sync_policy(policy_text, marked_policy(false, false), SyncMode::Incremental);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

// The kernel never received the change and nothing would retry it, so the
// synchronisation must not report success.
TEST_F(SyncTest, FailedVariableChangeIsLoggedAndFailsTheSync) {
    make_incremental_possible();
    tarvo_test::set_standin_result("modifyDynamicVariable", 5);
    auto result = scene::sync_policy(policy_text, marked_policy(false, true), SyncMode::Incremental);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -10);
    EXPECT_EQ(standin_calls(), (std::vector<std::string>{merge_call, "modifyDynamicVariable obx_defender scripts 0"}));
    auto messages = listener.wait_for(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(log_texts(messages)[2],
              "failed to save dynamic variable value: DynVar { scene: \"obx_defender\", name: \"scripts\", "
              "value: false }, ret=5");
    EXPECT_EQ(log_priority(messages[2]), 43);
}

// A failed section compile with 2 does not stop the deploy, which still runs and logs "deploy
// policy ok", but the result is still the failure -10.
TEST_F(SyncTest, FailedSectionCompileStillDeploysThenFails) {
    make_incremental_possible();
    tarvo_test::set_standin_result("compileSectionPolicy", 2);
    auto result = scene::sync_policy(policy_text, marked_policy(true, true), SyncMode::Incremental);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -10);
    std::vector<std::string> expected_calls{merge_call};
    expected_calls.insert(expected_calls.end(), incremental_calls.begin(), incremental_calls.end());
    EXPECT_EQ(standin_calls(), expected_calls);
    auto texts = logged();
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "os arch: aarch64 Desktop",
                         "change dyn_var: obx_defender scripts 0",
                         "change section: scene:obx_defender name:obx_defender_exectl",
                         "failed to compile section policy: SectionChanged { scene: \"obx_defender\", name: "
                         "\"obx_defender_exectl\" }, ret=2",
                         "deploy policy ok",
                     }));
}

struct FailureCase {
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    SyncMode mode;
    const char* vext;
    const char* failing_entry;
    int code;
    std::string error_text;
    // Every row of the table below has a non-empty last_log.
    std::string last_log;  // empty: the failure itself logs nothing
    int last_priority;
};

class SyncFailureTest : public SyncTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailureTest, CodeTextAndLog) {
    const FailureCase& c = GetParam();
    make_incremental_possible();
    set_vext_status(c.vext);
    // The failing entry returns 7, which appears in the expected error and log texts as "ret:7" or
    // "ret=7".
    tarvo_test::set_standin_result(c.failing_entry, 7);

    // Only the section mark is set, so the incremental row reaches compileSectionPolicy before the
    // failing deploy.
    auto result = scene::sync_policy(policy_text, marked_policy(true, false), c.mode);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().chain_text(), c.error_text);
    // Up to ten lines or 300 ms, so every line the failure produces is collected before the
    // checks.
    auto messages = listener.wait_for(10, std::chrono::milliseconds(300));
    ASSERT_FALSE(messages.empty());
    if (!c.last_log.empty()) {
        EXPECT_EQ(log_texts(messages).back(), c.last_log);
        EXPECT_EQ(log_priority(messages.back()), c.last_priority);
    }
    for (const auto& text : log_texts(messages)) EXPECT_NE(text, "deploy policy ok");
}

// The codes differ by failing step: deploy under Full gives -10, the initial compile gives -13 and
// logs at error level, and the merge gives -17. An incremental deploy failure gives 1 and logs
// nothing itself, so its last line is the section change.
INSTANTIATE_TEST_SUITE_P(
    SyncFailures, SyncFailureTest,
    ::testing::Values(
        FailureCase{"FullDeploy", SyncMode::Full, "1", "deployPolicy", -10, "failed to sync policy",
                    "deploy policy ret:7", 46},
        FailureCase{"FullCompile", SyncMode::Full, "0", "compileInitPolicy", -13, "failed to compile policy",
                    "init policy compile policy failed ret:7", 43},
        FailureCase{"IncrementalDeploy", SyncMode::Incremental, "1", "deployPolicy", 1,
                    "failed to deploy policy: ret=7", "change section: scene:obx_defender name:obx_defender_exectl",
                    46},
        FailureCase{"Merge", SyncMode::Full, "1", "tarvo2_scene_plugin_merge_policy", -17, "failed to merge policy",
                    "os arch: aarch64 Desktop", 46}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, MergeFailureStopsBeforeTheInterpreter) {
    // Once the merge fails, no interpreter entry is called at all.
    tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 1);
    auto result = scene::sync_policy(policy_text, marked_policy(true, true), SyncMode::Full);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
}

TEST_F(SyncTest, MissingPluginManager) {
    // Without the library, the result is -15. The policy text is still written, because writing
    // comes before the merge.
    std::filesystem::remove("/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0");
    write_file(policy_text, "old text");
    scene::Policy policy = marked_policy(true, true);

    auto result = scene::sync_policy(policy_text, policy, SyncMode::Full);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -15);
    EXPECT_EQ(result.error().chain_text(), "failed to dlopen libtarvo_scene_pluginmgr.so.0");
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_EQ(read_file(policy_text), scene::render_policy(policy).text);  // written before the merge
    auto messages = listener.wait_for(2);
    EXPECT_EQ(log_texts(messages),
              (std::vector<std::string>{"os arch: aarch64 Desktop", "libtarvo_scene_pluginmgr.so.0 not exists"}));
    EXPECT_EQ(log_priority(messages.at(1)), 46);
}

TEST_F(SyncTest, PluginManagerWithoutMergeEntry) {
    // The library loads but lacks the merge symbol, which gives -16 and no calls.
    tarvo_test::install_plugin_manager("/usr/lib/aarch64-linux-gnu", tarvo_test::PluginManager::WithoutMergeEntry);
    auto result = scene::sync_policy(policy_text, marked_policy(true, true), SyncMode::Full);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -16);
    EXPECT_EQ(result.error().chain_text(),
              "failed to dlsym tarvo2_scene_plugin_merge_policy from libtarvo_scene_pluginmgr.so.0");
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_EQ(log_texts(listener.wait_for(2)).at(1), "tarvo2_scene_plugin_merge_policy symbol not exists");
}

TEST_F(SyncTest, ServerLooksOnlyUnderLib64) {
    // An existing /etc/.productinfo makes the arch line read "Server", and the manager is then
    // sought only under /usr/lib64. The first attempt fails with -15 although the library is still
    // under aarch64-linux-gnu.
    write_file("/etc/.productinfo", "");
    auto missing = scene::merge_third_party_policy("obx_defender");  // installed only under aarch64-linux-gnu
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), -15);

    tarvo_test::install_plugin_manager("/usr/lib64");
    ASSERT_TRUE(scene::merge_third_party_policy("obx_defender").has_value());
    EXPECT_EQ(standin_calls(), std::vector<std::string>{merge_call});
    // Each merge attempt logs the arch line first, so two attempts give two arch lines around the
    // one missing-library line.
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"os arch: aarch64 Server", "libtarvo_scene_pluginmgr.so.0 not exists",
                                        "os arch: aarch64 Server"}));
}

// Looks for the library's name in the process's mappings. Any mapping line containing it counts,
// whatever the path or suffix.
bool plugin_manager_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libtarvo_scene_pluginmgr") != std::string::npos) return true;
    return false;
}

// The manager must be unmapped after a successful merge, after a merge that returns 9, and after a
// load that finds no merge entry.
TEST_F(SyncTest, PluginManagerIsUnloadedAfterEveryMerge) {
    tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 0);
    ASSERT_TRUE(scene::merge_third_party_policy("obx_defender").has_value());
    EXPECT_FALSE(plugin_manager_mapped());
    tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 9);
    ASSERT_FALSE(scene::merge_third_party_policy("obx_defender").has_value());
    EXPECT_FALSE(plugin_manager_mapped());
    tarvo_test::install_plugin_manager("/usr/lib/aarch64-linux-gnu", tarvo_test::PluginManager::WithoutMergeEntry);
    ASSERT_FALSE(scene::merge_third_party_policy("obx_defender").has_value());
    EXPECT_FALSE(plugin_manager_mapped());
}

// A plug-in manager that references a function nothing provides loads only with
// lazy binding; the merge never calls that function.
TEST_F(SyncTest, PluginManagerIsBoundLazily) {
    write_file("/tmp/lazy_manager.c",
               "extern int provided_by_nobody(void);\n"
               "int tarvo2_scene_plugin_merge_policy(const char *scene) { (void)scene; return 0; }\n"
               "int never_called(void) { return provided_by_nobody(); }\n");
    std::string library = "/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0";
    // -z lazy leaves the reference to provided_by_nobody unresolved. The RTLD_NOW check shows that
    // immediate binding refuses the library, so the merge can succeed only if the manager is
    // opened with lazy binding.
    ASSERT_EQ(std::system(("cc -shared -fPIC -Wl,-z,lazy -o " + library + " /tmp/lazy_manager.c").c_str()), 0);
    ASSERT_EQ(::dlopen(library.c_str(), RTLD_NOW), nullptr) << "the fixture must need lazy binding";

    EXPECT_TRUE(scene::merge_third_party_policy("obx_defender").has_value());
}

TEST_F(SyncTest, UnwritablePolicyTextStopsBeforeTheMerge) {
    std::filesystem::remove_all("/etc/tarvo-scene/policy");
    auto result = scene::sync_policy(policy_text, marked_policy(true, true), SyncMode::Full);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -8);
    EXPECT_EQ(result.error().chain_text(),
              "failed to write json to /etc/tarvo-scene/policy/obx_exectl.policy: write failed");
    EXPECT_TRUE(standin_calls().empty());
    auto messages = listener.wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(log_texts(messages)[0], "failed to save converted policy: No such file or directory (os error 2)");
    EXPECT_EQ(log_priority(messages[0]), 43);
}

TEST_F(SyncTest, WholeActivationByItself) {
    // A disabled framework compiles the initial policy and an enabled one deploys. Neither path
    // calls the merge.
    set_vext_status("0");
    ASSERT_TRUE(scene::init_or_deploy_policy().has_value());
    set_vext_status("1");
    ASSERT_TRUE(scene::init_or_deploy_policy().has_value());
    EXPECT_EQ(standin_calls(), (std::vector<std::string>{"compileInitPolicy", "deployPolicy"}));
}

// A name cut at a NUL would address another section; such records are not sent,
// and the sync reports that the kernel lacks the change.
TEST_F(SyncTest, NamesHoldingNulAreNotSent) {
    make_incremental_possible();
    // std::string(..., 8) keeps the NUL, whereas the C string would read "scr". The variable is
    // not sent, while the section is still compiled and deployed and the result is -10.
    std::vector<scene::DynVar> vars{{"obx_defender", std::string("scr\0ipts", 8), true}};
    std::vector<scene::SectionChanged> sections{{"obx_defender", "obx_defender_exectl"}};
    auto result = scene::incremental_update(vars, sections);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -10);
    EXPECT_EQ(standin_calls(),
              (std::vector<std::string>{"compileSectionPolicy obx_defender obx_defender_exectl", "deployPolicy"}));
}

}  // namespace
