// The measurement checkpoints of the static-measurement scene: the `permission`
// list of rule "measure_checkpoint" in module "static_measurement", which the
// library edits itself (it is a rule, not a list variable).
#pragma once

#include "error.h"
#include "json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace scene::static_measure {

inline constexpr std::string_view files_key = "static_measurement.static_measure_files";
inline constexpr std::string_view kmod_files_key = "static_measurement.static_measure_kmod_files";
// Root module, then the rule's name.
inline constexpr std::string_view checkpoint_key = "static_measurement.measure_checkpoint";

// "read", "write" and "exec" for checkpoints 1, 2 and 3; none for any other number.
[[nodiscard]] std::optional<std::string_view> checkpoint_operation(std::uint32_t checkpoint) noexcept;

// Adds the checkpoint's operation string at the end of the rule's permission list
// (ValueAreadyExists "check point" when present) or removes its first occurrence
// (ValueNotExists "check point" when absent), then saves and synchronises. Before
// anything is read, a number other than 1 to 3 gives InvalidParam "check point
// invalid" (-1). A missing root module gives General "Root module not found", a
// missing rule ValueNotExists "rule name <rule> not found" (-3).
[[nodiscard]] Result<void> update_checkpoint_rule(const SceneContext& ctx, std::uint32_t checkpoint,
                                                  bool remove);

// The rule's permission strings, whatever they are, as a malloc'd array (length
// through `count`), or NULL: for an empty list or a missing rule (silently), a
// scene that cannot be loaded (logged in the multi-line form) or a missing root
// module (logged "ERROR: root module get failed"). A string holding a NUL
// character (only a hand-edited file can have one) is left out rather than cut.
[[nodiscard]] char** get_checkpoint_list(const SceneContext& ctx, int* count) noexcept;

}  // namespace scene::static_measure
