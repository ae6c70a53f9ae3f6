// The bodies of the status exports, shared by module "exectl" and its sub-module
// "exectl.scripts".
#pragma once

#include "paths.h"

#include <tarvo_scene/addon_info.h>

#include <cstdint>

namespace scene::exectl {

// 0, 1 or 2; -4 outside the daemon, -14 for a sync above 2, -1 for any failure of
// the read (not logged). With `framework_test`, a disabled framework answers 0
// before anything else is looked at.
[[nodiscard]] int get_status_export(ModuleKind kind, bool framework_test, const AddonInfo& addon) noexcept;

// 0 or the C code of the failure (logged).
[[nodiscard]] int set_status_export(ModuleKind kind, std::uint32_t status, const AddonInfo& addon) noexcept;

}  // namespace scene::exectl
