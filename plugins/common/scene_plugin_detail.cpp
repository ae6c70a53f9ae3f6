// Error texts and addon decoding shared by all scene plug-ins.
#include "scene_plugin_detail.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "tarvo_plugin/glib_helper.h"

namespace scene_plugin_detail {

const char* error_text(int32_t code)
{
    // Indexed by -code. The spellings are what hosts match on; keep them.
    static constexpr std::array<const char*, 18> texts = {
        "success",
        "invalid parameter",
        "policy already exists",
        "policy not exists",
        "permission denied",
        "not supper vext",
        "readonly filesystem",
        "open file failed",
        "IO error",
        "compile policy failed",
        "sync policy failed",
        "invalid dynamic data",
        "invalid section data",
        "compile init policy failed",
        "invalid addon info data",
        "dlopen lib failed",
        "dlsymbol failed",
        "merge policy failed",
    };
    if (code > 0 || code < -static_cast<int32_t>(texts.size() - 1)) {
        return "unknow error";
    }
    return texts[static_cast<size_t>(-code)];
}

std::optional<AddonInfo> extract_addon_info(GVariant* addon, int32_t& code)
{
    constexpr int32_t invalid_addon = -14;
    const auto view = glib_helper::DictView::init(addon);
    if (!view) {
        code = invalid_addon;
        return std::nullopt;
    }
    const auto scene = view->getString("scene");
    if (!scene) {
        code = invalid_addon;
        return std::nullopt;
    }
    // "sync" is passed on untested: the scene libraries own the range check.
    const auto sync = view->getUint32("sync");
    if (!sync) {
        code = invalid_addon;
        return std::nullopt;
    }
    AddonInfo info;
    std::memset(&info, 0, sizeof info);
    // Longer names are cut to 63 bytes; the record always stays NUL-terminated.
    std::snprintf(info.scene, sizeof info.scene, "%s", scene->c_str());
    info.sync = *sync;
    return info;
}

}  // namespace scene_plugin_detail
