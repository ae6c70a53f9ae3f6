// The bodies of the permissive-list exports: one frame for the file, package and
// exclude lists, which differ only in their key, their variant, whether values are
// paths, and how the policy text carries them.
#pragma once

#include "frame.h"
#include "value_check.h"
#include "variable_types.h"

#include <tarvo_scene/addon_info.h>

#include <cstddef>
#include <string_view>

namespace scene::exectl {

struct ListTraits {
    std::string_view key;
    StrListKind kind;
    bool holds_paths;  // values are normalised paths, not names taken as given
    ValueSyntax syntax;
    // Logged when a many-value call brings no value at all (empty for no line).
    std::string_view empty_array_message;
};

inline constexpr ListTraits file_list{file_list_key, StrListKind::Path, true, ValueSyntax::QuotedElement, {}};
inline constexpr ListTraits package_list{package_list_key, StrListKind::Package, false, ValueSyntax::QuotedElement,
                                       "failed to convert package info"};
inline constexpr ListTraits exclude_list{exclude_list_key, StrListKind::Func, true, ValueSyntax::FuncTermElement, {}};

// Add or remove one value: 0, -4, -1 (NULL, unusable path, unsafe value), 1 (not
// UTF-8), -14, or the C code of the store's failure.
[[nodiscard]] int edit_one_export(const ListTraits& list, const char* value, bool remove,
                                  const AddonInfo& addon) noexcept;

// Add or remove the values of a C string array, `count` entries long.
[[nodiscard]] int edit_many_export(const ListTraits& list, char* const* values, std::size_t count, bool remove,
                                   const AddonInfo& addon) noexcept;

// The list as a malloc'd array (length through `count`), or NULL.
[[nodiscard]] char** get_list_export(const ListTraits& list, int* count, const AddonInfo& addon) noexcept;

}  // namespace scene::exectl
