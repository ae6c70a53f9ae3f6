// Where a scene's files live, what the AddonInfo record asks for, and what the
// kernel framework says about itself.
#pragma once

#include <tarvo_scene/addon_info.h>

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

// Scene files of a kind; `scene` (the decoded AddonInfo name) matters only for Pblkctl.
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
