// `sync all` and `sync path`: re-render scene files into their policy texts, have
// the plug-in manager merge each affected scene and activate the whole policy
// once. Unlike the scene libraries, the tool never writes a scene file, marks no
// changes and never updates incrementally.
#pragma once

#include "error.h"

#include <array>
#include <string>
#include <string_view>

namespace tool {

struct SceneInfo {
    // The scene name for the plug-in manager (not the scene file's own `scene`).
    std::string_view name;
    std::string_view scene_json;
    std::string_view policy;
};

// The scenes the tool knows, in the order `sync all` renders them. The first and
// the last are one scene for the plug-in manager.
inline constexpr std::array<SceneInfo, 3> scenes{{
    {"obx_defender", "/etc/tarvo-scene/scene/obx_exectl.json", "/etc/tarvo-scene/policy/obx_exectl.policy"},
    {"obx_defender_admctl", "/etc/tarvo-scene/scene/obx_admctl.json", "/etc/tarvo-scene/policy/obx_admctl.policy"},
    {"obx_defender", "/etc/tarvo-scene/scene/obx_static_measure.json",
     "/etc/tarvo-scene/policy/obx_static_measure.policy"},
}};

// Renders one scene file into its policy text file with the scene libraries' own
// renderer, under the same per-scene lock they take, and replaces the text file
// as a whole. Its errors carry no context text.
[[nodiscard]] scene::Result<void> convert_scene_policy(const SceneInfo& scene);

// Every scene whose JSON file exists, then one merge per distinct name and one
// activation; with no scene file at all nothing happens.
[[nodiscard]] scene::Result<void> sync_all_scenes();

// The scene whose JSON path is exactly `file_path`, when its policy text file
// exists; otherwise "not policy file:<path>" on standard output and success.
[[nodiscard]] scene::Result<void> sync_scene_file(const std::string& file_path);

}  // namespace tool
