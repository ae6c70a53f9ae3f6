// Permissive-list exports: frame checks, value preparation, then one store edit.
//
// A value reaches the store only as it would be stored: paths normalised, every
// value UTF-8 and safe for the policy text. Removes skip the safety test (removing
// a value cannot add anything to the policy) and fall back to the value as given
// when its path no longer exists, so an entry for a deleted file stays removable;
// otherwise a file re-created later at that path would be permissive again.
#include "lists.h"

#include "c_string_array.h"
#include "caller.h"
#include "log.h"
#include "normalize.h"

#include <algorithm>
#include <span>
#include <unordered_set>

namespace scene::exectl {

namespace {

enum class PathOutcome { Normalized, StaleFallback, Failed };

struct PreparedPath {
    PathOutcome outcome;
    std::string value;  // the value to use; empty on failure
    int code = 0;       // the call's result when Failed
};

// Normalises one path argument; a failure is logged here and turned into the
// call's result (-1, or 1 for a non-UTF-8 path).
PreparedPath prepare_path(const std::string& path, bool remove) {
    auto normalized = normalize_path(path);
    if (normalized) return {PathOutcome::Normalized, std::move(*normalized)};
    if (is_utf8_error(normalized.error())) return {PathOutcome::Failed, {}, result_to_code(std::move(normalized.error()))};
    if (remove && is_missing_path_error(normalized.error())) return {PathOutcome::StaleFallback, path};
    log_message(LogLevel::Error, normalized.error().text());
    return {PathOutcome::Failed, {}, code_invalid_param};
}

int stale_path_refused() {
    log_message(LogLevel::Error, "failed to normalize path");
    return code_invalid_param;
}

// Many-value remove that takes stale paths (files gone, passed as given) only when
// the list holds every one of them; decided on the list loaded under the scene's
// lock, so a change that landed while this call waited for it counts.
int remove_with_stale_paths(const SceneContext& ctx, StrListKind kind, std::span<const std::string> values,
                            std::span<const std::string> stale) {
    bool stale_unlisted = false;
    auto edit = [&](std::vector<std::string>& list, std::string_view) -> Result<void> {
        std::unordered_set<std::string_view> present(list.begin(), list.end());
        stale_unlisted = !std::all_of(stale.begin(), stale.end(),
                                      [&](const std::string& value) { return present.contains(value); });
        if (stale_unlisted) return std::unexpected(Error::message("failed to normalize path"));
        remove_listed_values(list, values);
        return {};
    };
    auto removed = change_str_list(ctx, kind, edit, "when multi updating str list data");
    if (stale_unlisted) return stale_path_refused();
    return result_to_code(std::move(removed));
}

bool root_is_value_not_exists(const Error& error) noexcept {
    const SceneError* root = error.root_scene_error();
    return root != nullptr && root->is<SceneError::ValueNotExists>();
}

}  // namespace

int edit_one_export(const ListTraits& list, const char* value, bool remove, const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        if (!check_caller()) return code_not_authorised;
        auto text = checked_text(value);
        if (!text) return text.error();
        auto ctx = checked_context(list.target.module, addon, list.target.key);
        if (!ctx) return ctx.error();

        std::string stored = std::move(*text);
        if (list.holds_paths) {
            auto prepared = prepare_path(stored, remove);
            if (prepared.outcome == PathOutcome::Failed) return prepared.code;
            if (prepared.outcome == PathOutcome::StaleFallback) {
                // Only an entry the list holds may be removed unresolved; for any
                // other value the path's failure stands.
                auto removed = update_str_list(*ctx, prepared.value, list.target.kind, true);
                if (!removed && root_is_value_not_exists(removed.error())) return stale_path_refused();
                return result_to_code(std::move(removed));
            }
            stored = std::move(prepared.value);
        }
        return store_value(*ctx, stored, list.target.kind, list.target.syntax, remove);
    });
}

int edit_many_export(const ListTraits& list, char* const* values, std::size_t count, bool remove,
                     const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        if (!check_caller()) return code_not_authorised;
        if (values == nullptr) return code_invalid_param;
        auto texts = c_string_array_to_vec(values, count);
        if (!texts) return result_to_code(std::move(texts.error()));
        if (texts->empty()) {
            if (!list.empty_array_message.empty()) log_message(LogLevel::Error, list.empty_array_message);
            return code_invalid_param;
        }

        auto ctx = checked_context(list.target.module, addon, list.target.key);
        if (!ctx) return ctx.error();

        std::vector<std::string> stored;
        if (list.holds_paths) {
            stored.reserve(texts->size());
            std::vector<std::string> stale;
            // In the array's order; the first path that fails ends the call before
            // the scene file is read.
            for (const std::string& path : *texts) {
                auto prepared = prepare_path(path, remove);
                if (prepared.outcome == PathOutcome::Failed) return prepared.code;
                if (prepared.outcome == PathOutcome::StaleFallback) stale.push_back(prepared.value);
                stored.push_back(std::move(prepared.value));
            }
            if (!stale.empty()) return remove_with_stale_paths(*ctx, list.target.kind, stored, stale);
        } else {
            stored = std::move(*texts);
        }
        if (!remove && !accept_stored_values(stored, list.target.syntax)) return code_invalid_param;

        return result_to_code(multi_update_str_list(*ctx, stored, list.target.kind, remove));
    });
}

}  // namespace scene::exectl
