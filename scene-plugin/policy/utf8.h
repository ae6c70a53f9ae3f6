// UTF-8 checks for bytes that come from outside: C string arguments must be valid,
// kernel-provided paths and addon names are repaired instead.
#pragma once

#include "error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scene {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (not empty), or 0
// when it starts with an ill-formed one.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes) noexcept;

// None when `bytes` is valid UTF-8, else a description of the first fault.
[[nodiscard]] std::optional<std::string> utf8_fault(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// A C string argument as text; invalid UTF-8 gives a CStrUtf8Error chain (code 1).
// The caller handles NULL before.
[[nodiscard]] Result<std::string> text_from_cstr(const char* cstr);

}  // namespace scene
