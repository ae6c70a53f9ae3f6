// The frame every execution-control export runs in: the checks that come before
// the operation, the request record they build, and the guard that keeps C++
// failures from crossing the C boundary.
#pragma once

#include "error.h"
#include "json.h"
#include "paths.h"

#include <tarvo_scene/addon_info.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scene::exectl {

// Result codes the frame returns itself, without building an error value.
inline constexpr int code_not_authorised = -4;
inline constexpr int code_invalid_param = -1;
inline constexpr int code_bad_sync = -14;

inline constexpr std::string_view file_list_key = "exectl.exectl_file_permissive_list";
inline constexpr std::string_view package_list_key = "exectl.exectl_package_permissive_list";
inline constexpr std::string_view exclude_list_key = "exectl.exectl_file_permissive_exclude_list";

// The request record for `kind`'s scene files, with the caller's sync mode (already
// checked, or Incremental for the calls that ignore it). Kinds 0 and 7 always have
// files; an error only if a kind without files is ever passed.
[[nodiscard]] Result<SceneContext> make_context(ModuleKind kind, const DecodedAddonInfo& addon,
                                                std::string_view variable_key,
                                                SyncMode sync = SyncMode::Incremental);

// The entries of a C string array as text, in order, NULL entries skipped. An entry
// that is not UTF-8 fails the conversion (CStrUtf8Error, C code 1): a repaired value
// would be stored as a different name than the one the caller meant.
[[nodiscard]] Result<std::vector<std::string>> c_string_array_to_vec(char* const* values,
                                                                     std::size_t count);

// Runs an export body; anything it throws becomes the error-code path (logged,
// code 1) instead of unwinding into C.
template <typename Body>
int guarded_code(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& failure) {
        try {
            return result_to_code(Error::message(failure.what()));
        } catch (...) {
            return non_scene_error_code;
        }
    } catch (...) {
        try {
            return result_to_code(Error::message("unknown failure"));
        } catch (...) {
            return non_scene_error_code;
        }
    }
}

// Runs a getter body; anything it throws becomes the getter's failure answer,
// unlogged like the getters' other failures.
template <typename T, typename Body>
T guarded_value(T failure_answer, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure_answer;
    }
}

}  // namespace scene::exectl
