// The JSON form of a scene file: the strict reader that turns a document into a
// Policy tree (or one message saying where and why it stopped) and the writer that
// lays a tree out as a scene file.
#pragma once

#include "policy.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace scene {

struct JsonError {
    // The whole text, ending in " at line L column C".
    std::string message;
    // Line from 1; column = bytes read on that line when the reader stopped.
    std::size_t line = 0;
    std::size_t column = 0;
};

// Any bytes give either a tree or an error; nothing partial is returned.
[[nodiscard]] std::expected<Policy, JsonError> parse_policy(std::string_view document);

// Two-space pretty form, members in declared order, change marks left out, no line
// feed after the final brace. Never fails: bytes that are not UTF-8 (which a parsed
// tree cannot hold) are written as U+FFFD so the file stays readable.
[[nodiscard]] std::string serialize_policy(const Policy& policy);

}  // namespace scene
