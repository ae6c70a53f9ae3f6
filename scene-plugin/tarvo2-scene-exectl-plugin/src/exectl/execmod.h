// The execution-control strategies: pairs of sub-modules of "exectl" of which a
// strategy value enables one and disables the other.
#pragma once

#include "error.h"
#include "json.h"

#include <string_view>

namespace scene::exectl {

enum class Strategy {
    Execution,       // 0 "exectl.signature", 1 "exectl.measurement"
    TemporaryFiles,  // 0 "...package_temporary_files", 1 "...all_temporary_files"
};

// Module path of a value; any value other than 0 names the second module.
[[nodiscard]] std::string_view exectl_strategy_module_name(int value) noexcept;
[[nodiscard]] std::string_view temporary_strategy_module_name(int value) noexcept;

// Enables the module of `value` (0 or 1) and disables the other, marking both
// on/off variables changed, then saves and synchronises. Nothing is written unless
// both modules are in the scene ("error when getting module", C code 1).
[[nodiscard]] Result<void> set_exectl_strategy(const SceneContext& ctx, Strategy strategy, int value);

// 0 while the value-0 module is enabled, else 1; the other module is not read.
[[nodiscard]] Result<int> get_exectl_strategy(const SceneContext& ctx, Strategy strategy);

}  // namespace scene::exectl
