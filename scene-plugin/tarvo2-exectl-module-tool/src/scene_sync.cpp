// Scene sync commands (see scene_sync.h).
#include "scene_sync.h"

#include "atomic_file.h"
#include "file_text.h"
#include "policy_json.h"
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

Result<void> convert_scene_policy(const SceneInfo& scene) {
    // A library edit holds this lock from its load to the end of its own
    // rendering: taking it here means the text is rendered from a whole,
    // current scene and never overwrites a newer library rendering with an
    // older one.
    std::string json_path(scene.scene_json);
    auto lock = scene::SceneLock::acquire(json_path);
    if (!lock) return std::unexpected(Error::io(lock.error().value()));

    auto text = read_text_file(json_path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto policy = scene::parse_policy(*text);
    if (!policy) return std::unexpected(Error::message(std::move(policy.error().message)));

    // The change records of the rendering are of no use here: the tool always
    // activates the whole policy.
    std::string rendered = scene::render_policy(*policy).text;
    if (auto written = scene::replace_file_atomically(std::string(scene.policy), rendered); !written)
        return std::unexpected(Error::io(written.error().value()));
    return {};
}

Result<void> sync_all_scenes() {
    std::vector<std::string_view> names;
    for (const SceneInfo& scene : scenes) {
        if (!path_exists(scene.scene_json)) continue;
        if (auto converted = convert_scene_policy(scene); !converted) return converted;
        if (std::find(names.begin(), names.end(), scene.name) == names.end()) names.push_back(scene.name);
    }
    if (names.empty()) return {};
    return merge_and_activate(names);
}

Result<void> sync_scene_file(const std::string& file_path) {
    auto row = std::find_if(scenes.begin(), scenes.end(),
                            [&](const SceneInfo& scene) { return scene.scene_json == file_path; });
    if (row == scenes.end() || !path_exists(row->policy)) {
        std::printf("not policy file:%s\n", file_path.c_str());
        return {};
    }
    if (auto converted = convert_scene_policy(*row); !converted) return converted;
    return merge_and_activate({row->name});
}

}  // namespace tool
