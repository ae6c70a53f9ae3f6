// The frame every scene library export runs in: the checks that come before the
// operation, the request record they build, and the guards that keep C++ failures
// from crossing the C boundary. Each check answers either its value or the call's
// result code, so an export reads as its checks in order.
#pragma once

#include "error.h"
#include "json.h"
#include "paths.h"

#include <tarvo_scene/addon_info.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>

namespace scene {

// Result codes the frame returns itself, without building an error value.
inline constexpr int code_not_authorised = -4;
inline constexpr int code_invalid_param = -1;
inline constexpr int code_bad_sync = -14;

// Whether an export runs the caller check: all of them do, except the static
// measurement exports that any program may call.
enum class CallerCheck { Required, Skipped };

[[nodiscard]] bool caller_allowed(CallerCheck check) noexcept;

// The request record for `kind`'s scene files, with the caller's sync mode (already
// checked, or Incremental for the calls that ignore it). The libraries' kinds always
// have files; an error only if a kind without files is ever passed.
[[nodiscard]] Result<SceneContext> make_context(ModuleKind kind, const DecodedAddonInfo& addon,
                                                std::string_view variable_key,
                                                SyncMode sync = SyncMode::Incremental);

// A string argument as text: NULL gives -1, bytes that are not UTF-8 give 1 (the
// CStrUtf8Error chain, logged).
[[nodiscard]] std::expected<std::string, int> checked_text(const char* value);

// The request record of a modifying call: -14 for a sync above 2, before any file
// is read; a context failure as its logged code.
[[nodiscard]] std::expected<SceneContext, int> checked_context(ModuleKind kind, const AddonInfo& addon,
                                                               std::string_view variable_key);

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

}  // namespace scene
