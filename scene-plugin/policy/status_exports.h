// The bodies of the status exports of every scene library: one module's on/off and
// interactive flags, read with or without the framework test, and set.
#pragma once

#include "paths.h"

#include <tarvo_scene/addon_info.h>

#include <cstdint>

namespace scene {

// 0, 1 or 2; -4 outside the daemon, -14 for a sync above 2, -1 for any failure of
// the read (not logged). With `framework_test`, a disabled framework answers 0
// before anything else but the caller check is looked at.
[[nodiscard]] int get_status_export(ModuleKind kind, bool framework_test, const AddonInfo& addon) noexcept;

// 0 or the C code of the failure (logged).
[[nodiscard]] int set_status_export(ModuleKind kind, std::uint32_t status, const AddonInfo& addon) noexcept;

}  // namespace scene
