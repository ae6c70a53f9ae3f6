// Scene sync commands (see scene_sync.h).
#include "scene_sync.h"

#include "atomic_file.h"
#include "policy_file.h"
#include "render.h"
#include "scene_lock.h"
#include "sync.h"
#include "thirdlib.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tool {
namespace {

using scene::Error;
using scene::Result;

bool path_exists(std::string_view path) {
    struct stat status {};
    return ::stat(std::string(path).c_str(), &status) == 0;
}

// The plug-in manager merges, then the whole policy is activated once.
Result<void> merge_and_activate(const std::vector<std::string_view>& names) {
    for (std::string_view name : names) {
        if (auto merged = scene::merge_third_party_policy(std::string(name)); !merged) return merged;
    }
    return scene::init_or_deploy_policy();
}

}  // namespace

Result<void> convert_scene_policy(const scene::SceneInfo& scene) {
    // A library edit holds this lock from its load to the end of its own
    // rendering: taking it here means the text is rendered from a whole,
    // current scene and never overwrites a newer library rendering with an
    // older one.
    std::string json_path(scene.json_path);
    auto lock = scene::SceneLock::acquire(json_path);
    if (!lock) return std::unexpected(Error::io(lock.error().value()));

    auto policy = scene::read_policy_file(json_path);
    if (!policy) return std::unexpected(policy.error().error());

    // The change records of the rendering are of no use here: the tool always
    // activates the whole policy.
    std::string rendered = scene::render_policy(*policy).text;
    if (auto written = scene::replace_file_atomically(std::string(scene.policy_path), rendered); !written)
        return std::unexpected(Error::io(written.error().value()));
    return {};
}

Result<void> sync_all_scenes() {
    std::vector<std::string_view> names;
    for (const scene::SceneInfo& scene : scene::scenes) {
        if (!path_exists(scene.json_path)) continue;
        if (auto converted = convert_scene_policy(scene); !converted) return converted;
        if (std::find(names.begin(), names.end(), scene.name) == names.end()) names.push_back(scene.name);
    }
    if (names.empty()) return {};
    return merge_and_activate(names);
}

Result<void> sync_scene_file(const std::string& file_path) {
    auto row = std::find_if(scene::scenes.begin(), scene::scenes.end(),
                            [&](const scene::SceneInfo& scene) { return scene.json_path == file_path; });
    if (row == scene::scenes.end() || !path_exists(row->policy_path)) {
        std::printf("not policy file:%s\n", file_path.c_str());
        return {};
    }
    if (auto converted = convert_scene_policy(*row); !converted) return converted;
    return merge_and_activate({row->name});
}

}  // namespace tool
