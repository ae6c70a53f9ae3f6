// The one gate for list values that could alter the structure of the policy text.
#include "value_check.h"

#include "log.h"

#include <algorithm>

namespace scene {

bool value_fits_policy_text(std::string_view value, ValueSyntax syntax) noexcept {
    return std::none_of(value.begin(), value.end(), [syntax](char c) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') return true;
        return syntax == ValueSyntax::FuncTermElement && c == ',';
    });
}

bool accept_stored_values(std::span<const std::string> values, ValueSyntax syntax) noexcept {
    bool fits = std::all_of(values.begin(), values.end(),
                            [syntax](const std::string& value) { return value_fits_policy_text(value, syntax); });
    if (!fits) log_message(LogLevel::Error, unsafe_value_message);
    return fits;
}

}  // namespace scene
