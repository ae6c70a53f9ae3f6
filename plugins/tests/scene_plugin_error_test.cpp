// The per-scene error messages and addon decoding, instantiated into a namespace of
// the test's own exactly as each scene unit instantiates them into its namespace, and
// held against the codes the scene libraries actually return.
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "gvariant_test_util.h"
#include "library_frame.h"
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

// Every code a scene library call can end with: the codes of the core's error
// chains and those its exports return themselves (success, a bad argument, a refused
// caller, a bad sync mode, a foreign root cause).
std::set<int32_t> scene_library_codes()
{
    std::set<int32_t> codes(scene::scene_error_codes.begin(), scene::scene_error_codes.end());
    codes.insert({0, scene::code_invalid_param, scene::code_not_authorised, scene::code_bad_sync,
                  scene::non_scene_error_code});
    return codes;
}

std::string message_of(int32_t code)
{
    PluginError error;
    error.code = code;
    return error.message();
}

// A host tells failures apart by the message: each code the libraries give a meaning
// of their own reads as a text of its own; only their catch-all codes read alike.
TEST(PluginErrorMessages, EverySceneCodeWithAMeaningHasItsOwnText)
{
    std::map<std::string, int32_t> seen;
    for (const int32_t code : scene_library_codes()) {
        const std::string text = message_of(code);
        const bool catch_all = code == -100 || code == scene::non_scene_error_code;
        EXPECT_EQ(text == "unknow error", catch_all) << code << ": " << text;
        if (catch_all) {
            continue;
        }
        const auto [where, fresh] = seen.emplace(text, code);
        EXPECT_TRUE(fresh) << code << " reads as " << where->second << " does: " << text;
    }
    // The spellings hosts match on, as they are.
    EXPECT_EQ(message_of(-5), "not supper vext");
    EXPECT_EQ(message_of(0), "success");
}

// A response carries the raw or the clamped code, as each function has it, and the
// clamped code's message: both must say the same, so a result keeps its code exactly
// when the plug-ins have a text for it, and anything else becomes -100.
TEST(PluginErrorMessages, ClampingKeepsExactlyTheCodesWithATextAndTheMessage)
{
    std::set<int64_t> results{INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
    for (int64_t result = -40; result <= 40; ++result) {
        results.insert(result);
    }
    for (const int32_t code : scene_library_codes()) {
        results.insert(code);
    }
    for (const int64_t wide : results) {
        const auto result = static_cast<int>(wide);
        const int32_t clamped = scene_plugin_detail::clamp_scene_result(result);
        const bool has_text = message_of(result) != "unknow error";
        EXPECT_EQ(clamped, has_text ? result : -100) << result;
        EXPECT_EQ(message_of(clamped), message_of(result)) << result;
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
