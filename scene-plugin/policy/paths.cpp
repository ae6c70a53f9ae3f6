// Scene file paths by module kind, AddonInfo decoding and the framework's status file.
#include "paths.h"

#include "utf8.h"
#include "whole_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace scene {
namespace {

constexpr std::array<std::string_view, 14> module_names{
    "exectl",  "netctl",         "filectl", "kmodctl",   "admctl",    "taskctl", "devctl",
    "exectl.scripts", "exectl.temporary_files", "static_measurement", "pblkctl", "boxctl",
    "accessctl", "kidctl"};

// The file base name (without directory and extension) of a kind's scene, if any.
std::optional<std::string_view> scene_file_stem(ModuleKind kind, std::string_view scene) noexcept {
    switch (kind) {
        case ModuleKind::Exectl:
        case ModuleKind::ExectlScripts: return "obx_exectl";
        case ModuleKind::Admctl: return "obx_admctl";
        case ModuleKind::StaticMeasurement: return "obx_static_measure";
        case ModuleKind::Pblkctl: return scene == "vq" ? "vq_pblkctl" : "obx_pblkctl";
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string_view> module_name(ModuleKind kind) noexcept {
    auto index = static_cast<std::size_t>(kind);
    if (index >= module_names.size()) return std::nullopt;
    return module_names[index];
}

std::optional<std::string> scene_json_path(ModuleKind kind, std::string_view scene) {
    auto stem = scene_file_stem(kind, scene);
    if (!stem) return std::nullopt;
    return "/etc/tarvo-scene/scene/" + std::string(*stem) + ".json";
}

std::optional<std::string> scene_policy_path(ModuleKind kind, std::string_view scene) {
    auto stem = scene_file_stem(kind, scene);
    if (!stem) return std::nullopt;
    return "/etc/tarvo-scene/policy/" + std::string(*stem) + ".policy";
}

std::optional<SyncMode> sync_mode_from(std::uint32_t sync) noexcept {
    if (sync > static_cast<std::uint32_t>(SyncMode::Full)) return std::nullopt;
    return static_cast<SyncMode>(sync);
}

DecodedAddonInfo decode_addon_info(const AddonInfo& addon) noexcept {
    // A field without a NUL ends at its 64th byte: nothing beyond it is the caller's.
    const void* nul = std::memchr(addon.scene, '\0', sizeof(addon.scene));
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - addon.scene)
                             : sizeof(addon.scene);
    DecodedAddonInfo decoded{{}, addon.sync};
    try {
        decoded.scene = to_utf8_lossy(std::string_view(addon.scene, length));
    } catch (...) {
        // At most 192 bytes: only an exhausted heap gets here; an empty name selects
        // the default files, which is the safest reading.
    }
    return decoded;
}

std::int32_t vext_enabled() noexcept {
    try {
        std::string path(vext_status_path);
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return 0;
        auto content = read_whole_file(path);
        if (!content) return 0;
        // Untrimmed on purpose: the framework writes a bare number, and "1\n" is not one.
        // from_chars takes an optional "-" but no "+", and nothing else around the digits.
        std::string_view digits = *content;
        bool plus = !digits.empty() && digits.front() == '+';
        if (plus) digits.remove_prefix(1);
        if (digits.empty() || (plus && digits.front() == '-')) return 0;
        std::int32_t value = 0;
        const char* end = digits.data() + digits.size();
        auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
        if (error != std::errc() || stop != end) return 0;
        return value;
    } catch (...) {
        return 0;
    }
}

std::string vext_policy_file(std::string_view scene) {
    std::string path;
    if (!scene.empty() && scene.front() == '/') {
        path = scene;
    } else {
        path = "/etc/vext/policy/";
        path += scene;
    }
    return path + ".policy";
}

}  // namespace scene
