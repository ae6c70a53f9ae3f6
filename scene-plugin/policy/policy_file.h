// Taking a file in: its bytes as UTF-8 text, and for a scene file the tree it holds.
// A failure says at which step it happened and nothing more, so that each caller
// words it once, as its own messages require: the store as LoadJsonFailed or under
// "when deserializing loaded json bytes to policy", the tool as the plain cause.
#pragma once

#include "error.h"
#include "policy.h"
#include "policy_json.h"

#include <expected>
#include <string>
#include <variant>

namespace scene {

// A file that could not be read as text: an operating-system error, or (os_errno 0)
// bytes that are not UTF-8.
struct TextFault {
    int os_errno = 0;

    // "<system text> (os error N)", or "stream did not contain valid UTF-8".
    [[nodiscard]] std::string description() const;
    // The description as a plain error (no SceneError, C code 1).
    [[nodiscard]] Error error() const;
};

[[nodiscard]] std::expected<std::string, TextFault> read_text_file(const std::string& path);

// A scene file that could not be loaded: not read as text, or no scene document.
struct PolicyFileFault {
    std::variant<TextFault, JsonError> cause;

    // The text fault, when that is what it is.
    [[nodiscard]] const TextFault* text_fault() const noexcept { return std::get_if<TextFault>(&cause); }
    // As a plain chain (C code 1): a text fault as its description, a document that
    // is no scene as the reader's message, under `parse_context` when one is given.
    [[nodiscard]] Error error(std::string parse_context = {}) const;
};

[[nodiscard]] std::expected<Policy, PolicyFileFault> read_policy_file(const std::string& path);

}  // namespace scene
