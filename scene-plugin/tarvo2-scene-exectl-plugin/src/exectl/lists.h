// The bodies of the permissive-list exports: one frame for the file, package and
// exclude lists, which differ only in their key, their variant, whether values are
// paths, and how the policy text carries them.
#pragma once

#include "list_exports.h"

#include <tarvo_scene/addon_info.h>

#include <cstddef>
#include <string_view>

namespace scene::exectl {

struct ListTraits {
    ListTarget target;
    bool holds_paths;  // values are normalised paths, not names taken as given
    // Logged when a many-value call brings no value at all (empty for no line).
    std::string_view empty_array_message;
};

inline constexpr std::string_view file_list_key = "exectl.exectl_file_permissive_list";
inline constexpr std::string_view package_list_key = "exectl.exectl_package_permissive_list";
inline constexpr std::string_view exclude_list_key = "exectl.exectl_file_permissive_exclude_list";

inline constexpr ListTraits file_list{
    {ModuleKind::Exectl, file_list_key, StrListKind::Path, ValueSyntax::QuotedElement}, true, {}};
inline constexpr ListTraits package_list{
    {ModuleKind::Exectl, package_list_key, StrListKind::Package, ValueSyntax::QuotedElement},
    false,
    "failed to convert package info"};
inline constexpr ListTraits exclude_list{
    {ModuleKind::Exectl, exclude_list_key, StrListKind::Func, ValueSyntax::FuncTermElement}, true, {}};

// Add or remove one value: 0, -4, -1 (NULL, unusable path, unsafe value), 1 (not
// UTF-8), -14, or the C code of the store's failure.
[[nodiscard]] int edit_one_export(const ListTraits& list, const char* value, bool remove,
                                  const AddonInfo& addon) noexcept;

// Add or remove the values of a C string array, `count` entries long.
[[nodiscard]] int edit_many_export(const ListTraits& list, char* const* values, std::size_t count, bool remove,
                                   const AddonInfo& addon) noexcept;

}  // namespace scene::exectl
