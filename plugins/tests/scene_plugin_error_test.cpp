// The per-scene error table and addon decoding, instantiated into a namespace of the
// test's own exactly as each scene unit instantiates them into its namespace.
#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "gvariant_test_util.h"
#include "scene_plugin_detail.h"
#include "tarvo_plugin/scene_plugin_error.h"

namespace some_scene {
#include "tarvo_plugin/scene_plugin_error.inc"
#include "scene_plugin_error_impl.inc"
}  // namespace some_scene

namespace {

using plugin_test::Owned;
using plugin_test::parse;
using some_scene::PluginError;

TEST(PluginErrorTable, EveryCodeHasItsText)
{
    const std::pair<int32_t, const char*> table[] = {
        {0, "success"},
        {-1, "invalid parameter"},
        {-2, "policy already exists"},
        {-3, "policy not exists"},
        {-4, "permission denied"},
        {-5, "not supper vext"},
        {-6, "readonly filesystem"},
        {-7, "open file failed"},
        {-8, "IO error"},
        {-9, "compile policy failed"},
        {-10, "sync policy failed"},
        {-11, "invalid dynamic data"},
        {-12, "invalid section data"},
        {-13, "compile init policy failed"},
        {-14, "invalid addon info data"},
        {-15, "dlopen lib failed"},
        {-16, "dlsymbol failed"},
        {-17, "merge policy failed"},
        {-18, "unknow error"},
        {1, "unknow error"},
        {-100, "unknow error"},
        {INT32_MIN, "unknow error"},
        {INT32_MAX, "unknow error"},
    };
    for (const auto& [code, text] : table) {
        PluginError error;
        EXPECT_EQ(error.code, 0);
        error.code = code;
        EXPECT_EQ(error.message(), text) << code;
    }
}

TEST(PluginErrorTable, SceneResultsOutsideTheTableClampTo100)
{
    const std::pair<int, int32_t> table[] = {
        {0, 0}, {-1, -1}, {-14, -14}, {-17, -17}, {-18, -100}, {1, -100},
        {2, -100}, {-100, -100}, {INT_MIN, -100}, {INT_MAX, -100},
    };
    for (const auto& [result, clamped] : table) {
        EXPECT_EQ(scene_plugin_detail::clamp_scene_result(result), clamped) << result;
    }
}

struct AddonCase {
    const char* addon;  // nullptr: no addon at all
    bool decodes;
    const char* scene;
    uint32_t sync;
};
void PrintTo(const AddonCase& c, std::ostream* out) { *out << (c.decodes ? "decodes" : "refused"); }

class PluginAddonInfo : public testing::TestWithParam<AddonCase> {};

TEST_P(PluginAddonInfo, DecodesOrRefusesWith14)
{
    const AddonCase& c = GetParam();
    Owned addon = c.addon != nullptr ? parse(c.addon) : nullptr;
    PluginError error;
    error.code = -3;  // left alone on success
    const auto info = some_scene::extractAddonInfo(addon.get(), error);
    ASSERT_EQ(info.has_value(), c.decodes);
    if (c.decodes) {
        EXPECT_EQ(error.code, -3);
        EXPECT_STREQ(info->scene, c.scene);
        EXPECT_EQ(info->sync, c.sync);
    } else {
        EXPECT_EQ(error.code, -14);
        EXPECT_EQ(error.message(), "invalid addon info data");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addons, PluginAddonInfo,
    testing::Values(AddonCase{"{'scene': <'obx_defender'>, 'sync': <uint32 2>}", true, "obx_defender", 2},
                    AddonCase{"{'sync': <uint32 0>, 'other': <1>, 'scene': <'vq'>}", true, "vq", 0},
                    AddonCase{"{'scene': <'s'>, 'sync': <uint32 4000000000>}", true, "s", 4000000000U},
                    AddonCase{"{'scene': <''>, 'sync': <uint32 0>}", false, "", 0},
                    AddonCase{"{'sync': <uint32 0>}", false, "", 0},
                    AddonCase{"{'scene': <7>, 'sync': <uint32 0>}", false, "", 0},
                    AddonCase{"{'scene': <'s'>, 'sync': <0>}", false, "", 0},
                    AddonCase{"{'scene': <'s'>, 'sync': <uint64 0>}", false, "", 0},
                    AddonCase{"{'scene': <'s'>}", false, "", 0},
                    AddonCase{"{'scene': 's', 'sync': 'x'}", false, "", 0},
                    AddonCase{"'obx_defender'", false, "", 0},
                    AddonCase{nullptr, false, "", 0}));

TEST(PluginAddonInfoScene, LongNamesKeepTheirFirst63Bytes)
{
    const std::string long_name(70, 'n');
    Owned addon = plugin_test::sink(g_variant_new_parsed("{'scene': <%s>, 'sync': <uint32 1>}",
                                                         long_name.c_str()));
    PluginError error;
    const auto info = some_scene::extractAddonInfo(addon.get(), error);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(std::string(info->scene), long_name.substr(0, 63));
    EXPECT_EQ(info->scene[63], '\0');

    Owned short_addon = parse("{'scene': <'ab'>, 'sync': <uint32 1>}");
    const auto short_info = some_scene::extractAddonInfo(short_addon.get(), error);
    ASSERT_TRUE(short_info.has_value());
    const char zeros[64] = {};
    // The rest of the record is zeroed, so no stale bytes reach the scene library.
    EXPECT_EQ(std::memcmp(short_info->scene + 2, zeros, 62), 0);
}

}  // namespace
