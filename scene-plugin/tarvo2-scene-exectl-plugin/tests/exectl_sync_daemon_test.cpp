// What a change through the C interface asks of the plug-in manager and the
// interpreter, by sync mode, and how their failures come back. Run as the daemon.
#include "exectl_fixture.h"

#include <functional>

namespace exectl_test {
namespace {

namespace fs = std::filesystem;

// This is the first call recorded in every synchronisation below: the merge for the fixture's
// scene name.
const std::string merge = "tarvo2_scene_plugin_merge_policy obx_defender";

class ExectlLibSync : public SceneTest {
protected:
    // Every test here adds /opt/app/tool, so the file has to exist on disk first.
    void SetUp() override {
        SceneTest::SetUp();
        write_file("/opt/app/tool", "x");
    }
};

// Sync 0 compiles the exectl section and deploys when a compiled policy exists, only deploys when
// none does, and compiles the init policy when vext is off. Sync 1 only merges. Sync 2 deploys, or
// compiles the init policy when vext is off.
TEST_F(ExectlLibSync, ListEditByMode) {
    struct Case {
        const char* what;
        std::uint32_t sync;
        bool compiled;
        const char* vext;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"incremental", 0, true, "1",
         {merge, "compileSectionPolicy obx_defender obx_defender_exectl", "deployPolicy"}},
        {"incremental, nothing compiled yet", 0, false, "1", {merge, "deployPolicy"}},
        {"incremental, framework off", 0, true, "0", {merge, "compileInitPolicy"}},
        {"files only", 1, true, "1", {merge}},
        {"files only, framework off", 1, false, "0", {merge}},
        {"whole policy", 2, true, "1", {merge, "deployPolicy"}},
        {"whole policy, framework off", 2, true, "0", {merge, "compileInitPolicy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_scene();
        // Both policy files are removed before each case, so the compiled flag alone decides
        // whether a compiled policy is present.
        fs::remove(policy_text);
        fs::remove(compiled_policy);
        if (c.compiled) make_compiled();
        set_vext_status(c.vext);
        tarvo_test::clear_standin_calls();
        ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/tool", addon(c.sync)), 0);
        EXPECT_EQ(tarvo_test::standin_calls(), c.calls);
        // The policy text must hold the quoted path whatever calls followed the merge.
        EXPECT_NE(read_file(policy_text).value().find("\"/opt/app/tool\""), std::string::npos)
            << "the policy text is written in every mode";
    }
}

// Adding several files at once takes the same incremental path as a single add, including the
// section compile.
TEST_F(ExectlLibSync, ManyValueEditCompilesTheListSection) {
    make_compiled();
    char* paths[] = {const_cast<char*>("/opt/app/tool"), const_cast<char*>("/opt/app")};
    ASSERT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 2, addon(0)), 0);
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{merge, "compileSectionPolicy obx_defender obx_defender_exectl",
                                        "deployPolicy"}));
}

// Under sync 0 a status change needs only the merge and the scripts variable update, with no
// compile or deploy.
TEST_F(ExectlLibSync, StatusChangeSetsTheDynamicVariableOnly) {
    make_compiled();
    ASSERT_EQ(tarvo_scene_exectl_set_scripts_status(1, addon(0)), 0);
    EXPECT_EQ(tarvo_test::standin_calls(),
              (std::vector<std::string>{merge, "modifyDynamicVariable obx_defender scripts 1"}));
}

// Each case breaks one step of the synchronisation and expects that step's own code, while the
// package still ends up stored.
TEST_F(ExectlLibSync, FailuresReturnTheRootCauseCode) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::uint32_t sync;
        int code;
    };
    const Case cases[] = {
        {"plug-in manager missing", [] { fs::remove("/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0"); },
         1, -15},
        {"merge entry missing",
         [] {
             // A library that loads but lacks the merge entry gets -16, distinct from -15 for a
             // missing library.
             tarvo_test::install_plugin_manager("/usr/lib/aarch64-linux-gnu",
                                                tarvo_test::PluginManager::WithoutMergeEntry);
         },
         1, -16},
        {"merge fails", [] { tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 2); }, 1, -17},
        {"whole deploy fails", [] { tarvo_test::set_standin_result("deployPolicy", 3); }, 2, -10},
        {"compile fails", [] { set_vext_status("0"); tarvo_test::set_standin_result("compileInitPolicy", 3); },
         2, -13},
        {"incremental deploy fails",
         [] {
             // A compiled policy makes sync 0 deploy incrementally, so the failing deploy is
             // reached. Unlike the whole-policy deploy, this case expects 1.
             make_compiled();
             tarvo_test::set_standin_result("deployPolicy", 4);
         },
         0, 1},
        {"policy directory missing", [] { fs::remove_all("/etc/tarvo-scene/policy"); }, 1, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs again for each case so that whatever the previous case removed or replaced
        // does not carry into the next.
        SetUp();
        // All three entry results are reset to 0 because an earlier case may have set one of them
        // to fail.
        for (const char* entry : {"tarvo2_scene_plugin_merge_policy", "deployPolicy", "compileInitPolicy"})
            tarvo_test::set_standin_result(entry, 0);
        c.arrange();
        EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("bash", addon(c.sync)), c.code);
        EXPECT_EQ(stored_list(package_list), std::vector<std::string>{"bash"})
            << "the scene was saved before the synchronisation failed";
    }
}

}  // namespace
}  // namespace exectl_test
