// Scene file paths, AddonInfo decoding, sync modes and the framework status file.
#include "paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

using scene::ModuleKind;

// Only some kinds have scene files; for the others both paths are nullopt.
TEST(ScenePaths, KindsWithFilesAndKindsWithout) {
    struct Case {
        int kind;
        const char* scene;
        std::optional<std::string> json;
        std::optional<std::string> policy;
    };
    const std::string s = "/etc/tarvo-scene/scene/", p = "/etc/tarvo-scene/policy/";
    // Only kind 10 looks at the scene name, and only the exact lower-case "vq" picks the vq_
    // prefix; "VQ", "vq " and "obx" all fall back to obx_, and kind 7 with "vq" still gets
    // obx_exectl.
    const Case cases[] = {
        {0, "", s + "obx_exectl.json", p + "obx_exectl.policy"},
        {7, "vq", s + "obx_exectl.json", p + "obx_exectl.policy"},
        {4, "", s + "obx_admctl.json", p + "obx_admctl.policy"},
        {9, "", s + "obx_static_measure.json", p + "obx_static_measure.policy"},
        {10, "vq", s + "vq_pblkctl.json", p + "vq_pblkctl.policy"},
        {10, "VQ", s + "obx_pblkctl.json", p + "obx_pblkctl.policy"},
        {10, "vq ", s + "obx_pblkctl.json", p + "obx_pblkctl.policy"},
        {10, "", s + "obx_pblkctl.json", p + "obx_pblkctl.policy"},
        {10, "obx", s + "obx_pblkctl.json", p + "obx_pblkctl.policy"},
        {1, "", std::nullopt, std::nullopt},
        {8, "", std::nullopt, std::nullopt},
        {13, "vq", std::nullopt, std::nullopt},
        {14, "", std::nullopt, std::nullopt},
        {255, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " scene '" << c.scene << "'");
        // The optional values are compared directly, so a path returned for a kind without files
        // fails the check.
        EXPECT_EQ(scene::scene_json_path(static_cast<ModuleKind>(c.kind), c.scene), c.json);
        EXPECT_EQ(scene::scene_policy_path(static_cast<ModuleKind>(c.kind), c.scene), c.policy);
    }
}

TEST(SceneModuleKind, NamesAreModulePaths) {
    const char* names[] = {"exectl", "netctl", "filectl", "kmodctl", "admctl", "taskctl", "devctl",
                           "exectl.scripts", "exectl.temporary_files", "static_measurement", "pblkctl",
                           "boxctl", "accessctl", "kidctl"};
    // Kinds 0 to 13 have names and 14 is the first without one.
    for (int kind = 0; kind < 14; ++kind) EXPECT_EQ(scene::module_name(static_cast<ModuleKind>(kind)), names[kind]);
    EXPECT_EQ(scene::module_name(static_cast<ModuleKind>(14)), std::nullopt);
}

// Copying is cut at the field size and the rest of the value-initialised struct stays zero, so a
// short input is always NUL-terminated.
AddonInfo addon(std::string_view scene_bytes, std::uint32_t sync) {
    AddonInfo info{};
    std::memcpy(info.scene, scene_bytes.data(), std::min(scene_bytes.size(), sizeof(info.scene)));
    info.sync = sync;
    return info;
}

// The scene is cut at the first NUL, and each invalid byte becomes the three-byte UTF-8
// replacement sequence; sync is returned as given, even 0xFFFFFFFF.
TEST(SceneDecodeAddonInfo, SceneUpToNulRepairedSyncUnchanged) {
    struct Case { std::string bytes; std::uint32_t sync; std::string scene; };
    const Case cases[] = {
        {"", 0, ""},
        {"vq", 2, "vq"},
        {std::string("obx\0junk", 8), 1, "obx"},
        {"caf\xC3\xA9", 7, "caf\xC3\xA9"},
        {"a\xFF" "b", 0xFFFFFFFFu, "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        auto decoded = scene::decode_addon_info(addon(c.bytes, c.sync));
        EXPECT_EQ(decoded.scene, c.scene);
        EXPECT_EQ(decoded.sync, c.sync);
    }
}

// The 64 'a's with 'x' bytes after them show that decoding stops at the field end, which is 64
// bytes as the expected string shows.
TEST(SceneDecodeAddonInfo, FieldWithoutNulEndsAtItsSixtyFourthByte) {
    // The bytes after the field are not NUL either, so a strlen would run past it.
    struct {
        AddonInfo info;
        char after[16];
    } layout;
    // The whole struct, padding included, is filled first so that no zero byte follows the scene
    // field.
    std::memset(&layout, 'x', sizeof(layout));
    std::memset(layout.info.scene, 'a', sizeof(layout.info.scene));
    layout.info.sync = 1;
    auto decoded = scene::decode_addon_info(layout.info);
    EXPECT_EQ(decoded.scene, std::string(64, 'a'));
    EXPECT_EQ(decoded.sync, 1u);
}

// Any value above 2 has no mode and yields nullopt instead of being clamped.
TEST(SceneSyncMode, OnlyZeroToTwoAreModes) {
    EXPECT_EQ(scene::sync_mode_from(0), scene::SyncMode::Incremental);
    EXPECT_EQ(scene::sync_mode_from(1), scene::SyncMode::FilesOnly);
    EXPECT_EQ(scene::sync_mode_from(2), scene::SyncMode::Full);
    EXPECT_EQ(scene::sync_mode_from(3), std::nullopt);
    EXPECT_EQ(scene::sync_mode_from(0xFFFFFFFFu), std::nullopt);
}

// The file is truncated and written as raw bytes; a failed ASSERT here only returns from this
// helper, not from the calling test.
void write_status(const std::string& content) {
    std::ofstream out(std::string(scene::vext_status_path), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good());
}

// The whole file must be one decimal: a newline, blank, embedded NUL, second sign, stray letter or
// overflow past 2147483647 gives 0, while one leading plus and leading zeros are accepted.
TEST(SceneVextEnabled, WholeUntrimmedContentIsASigned32BitDecimal) {
    struct Case { std::string content; std::int32_t value; };
    const Case cases[] = {
        {"1", 1},
        {"0", 0},
        {"1\n", 0},
        {" 1", 0},
        {"-3", -3},
        {"+7", 7},
        {"+-7", 0},
        {"--7", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"abc", 0},
        {"1a", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {std::string("1\0", 2), 0},
        {"\xFF", 0},
    };
    for (const Case& c : cases) {
        write_status(c.content);
        EXPECT_EQ(scene::vext_enabled(), c.value) << testing::PrintToString(c.content);
    }
}

TEST(SceneVextEnabled, MissingOrUnreadableFileMeansDisabled) {
    std::string path(scene::vext_status_path);
    ::unlink(path.c_str());
    EXPECT_EQ(scene::vext_enabled(), 0);
    // A directory at the path exists but cannot be read as a file, and that must also give 0.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // exists, but reading it fails
    EXPECT_EQ(scene::vext_enabled(), 0);
}

// The scene name is joined like a path component: an absolute name replaces the base directory, a
// slash adds a subdirectory, and an empty name leaves only ".policy".
TEST(SceneVextPolicyFile, SceneNameJoinedAsOnePathComponent) {
    struct Case { const char* scene; const char* path; };
    const Case cases[] = {
        {"obx_defender", "/etc/vext/policy/obx_defender.policy"},
        {"obx_defender_admctl", "/etc/vext/policy/obx_defender_admctl.policy"},
        {"", "/etc/vext/policy/.policy"},
        {"/abs/name", "/abs/name.policy"},
        {"sub/name", "/etc/vext/policy/sub/name.policy"},
    };
    for (const Case& c : cases) EXPECT_EQ(scene::vext_policy_file(c.scene), c.path);
}

}  // namespace
