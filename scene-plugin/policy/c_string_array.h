// C string arrays across the library boundary: arrays a caller passes in, and the
// malloc'd arrays the list getters hand out.
#pragma once

#include "error.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace scene {

// The entries of a C string array as text, in order, NULL entries skipped. An entry
// that is not UTF-8 fails the conversion (CStrUtf8Error, C code 1): a repaired value
// would be stored as a different name than the one the caller meant.
[[nodiscard]] Result<std::vector<std::string>> c_string_array_to_vec(char* const* values,
                                                                     std::size_t count);

// `values` as a malloc'd array of exactly *count malloc'd NUL-terminated copies (the
// caller frees each, then the array). NULL, with *count untouched, for no values, more
// than an int can count, or a failed allocation. Values must hold no NUL character.
[[nodiscard]] char** to_c_string_array(std::span<const std::string> values, int* count) noexcept;

}  // namespace scene
