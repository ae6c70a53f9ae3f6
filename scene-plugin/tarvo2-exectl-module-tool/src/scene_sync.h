// `sync all` and `sync path`: re-render scene files into their policy texts, have
// the plug-in manager merge each affected scene and activate the whole policy
// once. Unlike the scene libraries, the tool never writes a scene file, marks no
// changes and never updates incrementally.
#pragma once

#include "error.h"
#include "paths.h"

#include <string>

namespace tool {

// Renders one scene file of the core's table into its policy text file with the
// scene libraries' own renderer, under the same per-scene lock they take, and
// replaces the text file as a whole. Its errors carry no context text.
[[nodiscard]] scene::Result<void> convert_scene_policy(const scene::SceneInfo& scene);

// Every scene of the core's table whose JSON file exists, then one merge per distinct name and one
// activation; with no scene file at all nothing happens.
[[nodiscard]] scene::Result<void> sync_all_scenes();

// The scene whose JSON path is exactly `file_path`, when its policy text file
// exists; otherwise "not policy file:<path>" on standard output and success.
[[nodiscard]] scene::Result<void> sync_scene_file(const std::string& file_path);

}  // namespace tool
