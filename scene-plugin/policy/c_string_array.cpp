// Conversions between C string arrays and lists of text.
#include "c_string_array.h"

#include "utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace scene {

// Entries are converted in order, and the first one text_from_cstr rejects ends the call with its
// error, so a caller never gets a partial list. reserve(count) may overshoot when NULL entries are
// skipped.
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

// For {"a", "bc"} this returns two blocks of 2 and 3 bytes and sets *count to 2. *count is written
// only after every copy has succeeded.
char** to_c_string_array(std::span<const std::string> values, int* count) noexcept {
    if (values.empty() || values.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    auto** array = static_cast<char**>(std::malloc(values.size() * sizeof(char*)));
    if (array == nullptr) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        array[i] = static_cast<char*>(std::malloc(value.size() + 1));
        // A failed copy frees the strings already made and the array itself, so nothing leaks and
        // no half-filled array reaches the caller.
        if (array[i] == nullptr) {
            for (std::size_t j = 0; j < i; ++j) std::free(array[j]);
            std::free(array);
            return nullptr;
        }
        // size() + 1 also copies the terminating NUL that c_str() provides.
        std::memcpy(array[i], value.c_str(), value.size() + 1);
    }
    *count = static_cast<int>(values.size());
    return array;
}

}  // namespace scene
