// UTF-8 checks for bytes that come from outside: C string arguments must be valid,
// kernel-provided paths and addon names are repaired instead.
#pragma once

#include "error.h"

#include <optional>
#include <string>
#include <string_view>

namespace scene {

// None when `bytes` is valid UTF-8, else a description of the first fault.
[[nodiscard]] std::optional<std::string> utf8_fault(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// A C string argument as text; invalid UTF-8 gives a CStrUtf8Error chain (code 1).
// The caller handles NULL before.
[[nodiscard]] Result<std::string> text_from_cstr(const char* cstr);

}  // namespace scene
