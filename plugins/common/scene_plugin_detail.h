// The one implementation behind every scene namespace's PluginError and
// extractAddonInfo (see scene_plugin_error_impl.inc). Internal to the plug-ins.
#pragma once

#include <cstdint>
#include <optional>

#include <glib.h>

#include "tarvo_scene/addon_info.h"

namespace scene_plugin_detail {

// The response text for a code; codes without one of their own read "unknow error".
const char* error_text(int32_t code);

// Sets `code` to -14 and answers empty when the addon does not decode.
std::optional<AddonInfo> extract_addon_info(GVariant* addon, int32_t& code);

// Scene library results outside -17..0 (their 1 for foreign errors) become -100.
constexpr int32_t clamp_scene_result(int result)
{
    return (result >= -17 && result <= 0) ? result : -100;
}

}  // namespace scene_plugin_detail
