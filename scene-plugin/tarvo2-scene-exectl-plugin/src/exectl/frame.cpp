// Request records and C argument conversion shared by the execution-control exports.
#include "frame.h"

#include "utf8.h"

namespace scene::exectl {

// Both files must resolve for the addon's scene; if either is missing, neither is used and the
// result is a General scene error.
Result<SceneContext> make_context(ModuleKind kind, const DecodedAddonInfo& addon,
                                  std::string_view variable_key, SyncMode sync) {
    auto json_path = scene_json_path(kind, addon.scene);
    auto policy_path = scene_policy_path(kind, addon.scene);
    if (!json_path || !policy_path)
        return std::unexpected(Error::from(SceneError::General{"no scene files for module kind"}));
    return SceneContext{std::move(*json_path), std::move(*policy_path), std::string(variable_key), sync};
}

// `values` must have at least `count` entries. Skipping NULL entries can leave a shorter result:
// {"a", NULL, "b"} with count 3 gives {"a", "b"}. The first entry that fails conversion ends the
// call.
Result<std::vector<std::string>> c_string_array_to_vec(char* const* values, std::size_t count) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] == nullptr) continue;
        auto text = text_from_cstr(values[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace scene::exectl
