// Request records and argument checks shared by the scene library exports.
#include "library_frame.h"

#include "caller.h"
#include "utf8.h"

namespace scene {

// Skipped short-circuits the test, so check_caller is not run at all for exports that need no
// check.
bool caller_allowed(CallerCheck check) noexcept { return check == CallerCheck::Skipped || check_caller(); }

Result<SceneContext> make_context(ModuleKind kind, const DecodedAddonInfo& addon,
                                  std::string_view variable_key, SyncMode sync) {
    // Both paths come from the same kind and scene name; for Pblkctl, the decoded scene chooses
    // between two file stems. If either path is missing, the whole context fails.
    auto json_path = scene_json_path(kind, addon.scene);
    auto policy_path = scene_policy_path(kind, addon.scene);
    if (!json_path || !policy_path)
        return std::unexpected(Error::from(SceneError::General{"no scene files for module kind"}));
    return SceneContext{std::move(*json_path), std::move(*policy_path), std::string(variable_key), sync};
}

std::expected<std::string, int> checked_text(const char* value) {
    // NULL is refused before any conversion, with the frame's own code rather than a logged error.
    if (value == nullptr) return std::unexpected(code_invalid_param);
    auto text = text_from_cstr(value);
    if (!text) return std::unexpected(result_to_code(std::move(text.error())));
    return std::move(*text);
}

std::expected<SceneContext, int> checked_context(ModuleKind kind, const AddonInfo& addon,
                                                 std::string_view variable_key) {
    auto decoded = decode_addon_info(addon);
    // The sync mode is checked before the context is built, so an out-of-range sync gives -14 even
    // for a module kind with no files.
    auto sync = sync_mode_from(decoded.sync);
    if (!sync) return std::unexpected(code_bad_sync);
    auto ctx = make_context(kind, decoded, variable_key, *sync);
    if (!ctx) return std::unexpected(result_to_code(std::move(ctx.error())));
    return std::move(*ctx);
}

}  // namespace scene
