// Which list values may enter a scene: the policy text carries list values
// unescaped, so a value must not be able to end its own quoted element.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace scene {

// How a list's values appear in the policy text.
enum class ValueSyntax {
    // Each value between double quotes of its own (every list but the exclude list).
    QuotedElement,
    // All values joined with "," inside one quoted function term (exclude list),
    // so a comma would split one value into two.
    FuncTermElement,
};

inline constexpr std::string_view unsafe_value_message = "invalid character in value";

// False for a value holding a double quote or a control character (below 0x20, or
// 0x7F), and, in a function term, a comma: any of them would let the value add list
// elements or whole rules to the compiled policy.
[[nodiscard]] bool value_fits_policy_text(std::string_view value, ValueSyntax syntax) noexcept;

// True when every value fits; otherwise logs unsafe_value_message at error level
// and answers false. The caller then returns -1 before the scene is read.
[[nodiscard]] bool accept_stored_values(std::span<const std::string> values, ValueSyntax syntax) noexcept;

}  // namespace scene
