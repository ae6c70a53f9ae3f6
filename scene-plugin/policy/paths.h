// Where a scene's files live, what the AddonInfo record asks for, and what the
// kernel framework says about itself.
#pragma once

#include <tarvo_scene/addon_info.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scene {

// Names a module of a scene file; the value indexes module_name's table.
enum class ModuleKind : std::uint8_t {
    Exectl = 0,
    Netctl = 1,
    Filectl = 2,
    Kmodctl = 3,
    Admctl = 4,
    Taskctl = 5,
    Devctl = 6,
    ExectlScripts = 7,
    ExectlTemporaryFiles = 8,
    StaticMeasurement = 9,
    Pblkctl = 10,
    Boxctl = 11,
    Accessctl = 12,
    Kidctl = 13,
};

// The module path ("exectl.scripts" for a sub-module); none for a value outside the table.
[[nodiscard]] std::optional<std::string_view> module_name(ModuleKind kind) noexcept;

// One of the three scene files the scene libraries edit, the tool re-renders and
// merges into: the module kind whose scene it is, the scene name the plug-in manager
// is given for it (not the file's own `scene` field) and the two files.
struct SceneInfo {
    ModuleKind kind;
    std::string_view name;
    std::string_view json_path;
    std::string_view policy_path;
};

// In the order the tool renders them. The first and the last are one scene for the
// plug-in manager.
inline constexpr std::array<SceneInfo, 3> scenes{{
    {ModuleKind::Exectl, "obx_defender", "/etc/tarvo-scene/scene/obx_exectl.json",
     "/etc/tarvo-scene/policy/obx_exectl.policy"},
    {ModuleKind::Admctl, "obx_defender_admctl", "/etc/tarvo-scene/scene/obx_admctl.json",
     "/etc/tarvo-scene/policy/obx_admctl.policy"},
    {ModuleKind::StaticMeasurement, "obx_defender", "/etc/tarvo-scene/scene/obx_static_measure.json",
     "/etc/tarvo-scene/policy/obx_static_measure.policy"},
}};

// Scene files of a kind: a module of one of the scenes above ("exectl.scripts" lives
// in the execution-control scene), or Pblkctl, whose files `scene` (the decoded
// AddonInfo name) chooses.
[[nodiscard]] std::optional<std::string> scene_json_path(ModuleKind kind, std::string_view scene);
[[nodiscard]] std::optional<std::string> scene_policy_path(ModuleKind kind, std::string_view scene);

enum class SyncMode : std::uint8_t {
    Incremental = 0,
    FilesOnly = 1,
    Full = 2,
};

// None for a value above 2, which the callers answer with -14.
[[nodiscard]] std::optional<SyncMode> sync_mode_from(std::uint32_t sync) noexcept;

struct DecodedAddonInfo {
    std::string scene;   // up to the first NUL, invalid UTF-8 replaced by U+FFFD
    std::uint32_t sync;  // unchanged
};

// Cannot fail and never reads past the 64-byte scene field.
[[nodiscard]] DecodedAddonInfo decode_addon_info(const AddonInfo& addon) noexcept;

inline constexpr std::string_view vext_status_path = "/sys/kernel/security/vext/status";

// The framework status file's whole content as a signed decimal; 0 (disabled) when
// it is missing, unreadable or does not parse. Any other value means enabled.
[[nodiscard]] std::int32_t vext_enabled() noexcept;

// "/etc/vext/policy/<scene>.policy", joined with the usual path rules.
[[nodiscard]] std::string vext_policy_file(std::string_view scene);

}  // namespace scene
