// The scene plug-in manager (libtarvo_scene_pluginmgr.so.0), an outside library
// that is loaded for one merge and unloaded right after it.
#pragma once

#include "error.h"

#include <string>

namespace scene {

inline constexpr const char* plugin_manager_file = "libtarvo_scene_pluginmgr.so.0";
inline constexpr const char* plugin_manager_merge_entry = "tarvo2_scene_plugin_merge_policy";

// The library to load: under "/usr/lib64/" on a server ("/etc/.productinfo"
// exists), else under "/usr/lib/aarch64-linux-gnu/". Logs which one it chose.
[[nodiscard]] std::string plugin_manager_path();

// Asks the plug-in manager to merge `scene`. DlopenError (-15) when the library
// cannot be loaded, DlsymError (-16) when it lacks the entry point, MergePolicy
// (-17) when the merge reports a failure. No handle outlives the call.
[[nodiscard]] Result<void> merge_third_party_policy(const std::string& scene);

}  // namespace scene
