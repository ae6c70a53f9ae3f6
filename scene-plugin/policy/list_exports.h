// The bodies of the list exports every scene library shares: one value added to or
// removed from a list variable as given, and a list handed to C.
#pragma once

#include "library_frame.h"
#include "value_check.h"
#include "variable_types.h"

#include <tarvo_scene/addon_info.h>

#include <string>
#include <string_view>

namespace scene {

// One list variable of a scene and how the policy text carries its values.
struct ListTarget {
    ModuleKind module;
    std::string_view key;
    StrListKind kind;
    ValueSyntax syntax;
};

// The operation step of a one-value edit: an added value must fit the policy text
// (else -1, logged); a removed one need not, so whatever the list holds stays
// removable. 0 or the C code of the store's failure.
[[nodiscard]] int store_value(const SceneContext& ctx, const std::string& value, StrListKind kind,
                              ValueSyntax syntax, bool remove);

// A one-value edit of a list that stores values as given: caller check (when
// required), NULL (-1), UTF-8 (1), sync (-14), then store_value.
[[nodiscard]] int edit_value_export(const ListTarget& list, CallerCheck check, const char* value, bool remove,
                                    const AddonInfo& addon) noexcept;

// The list as a malloc'd array (length through `count`), or NULL: outside the
// daemon when the check is required, for a NULL `count`, and as get_str_list answers.
[[nodiscard]] char** get_list_export(const ListTarget& list, CallerCheck check, int* count,
                                     const AddonInfo& addon) noexcept;

}  // namespace scene
