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

// The row of the scene that holds `kind`'s module, if one of the three does.
const SceneInfo* scene_of(ModuleKind kind) noexcept {
    if (kind == ModuleKind::ExectlScripts) kind = ModuleKind::Exectl;
    for (const SceneInfo& row : scenes) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

std::string pblkctl_stem(std::string_view scene) { return scene == "vq" ? "vq_pblkctl" : "obx_pblkctl"; }

}  // namespace

std::optional<std::string_view> module_name(ModuleKind kind) noexcept {
    auto index = static_cast<std::size_t>(kind);
    if (index >= module_names.size()) return std::nullopt;
    return module_names[index];
}

std::optional<std::string> scene_json_path(ModuleKind kind, std::string_view scene) {
    if (const SceneInfo* row = scene_of(kind)) return std::string(row->json_path);
    if (kind == ModuleKind::Pblkctl) return "/etc/tarvo-scene/scene/" + pblkctl_stem(scene) + ".json";
    return std::nullopt;
}

std::optional<std::string> scene_policy_path(ModuleKind kind, std::string_view scene) {
    if (const SceneInfo* row = scene_of(kind)) return std::string(row->policy_path);
    if (kind == ModuleKind::Pblkctl) return "/etc/tarvo-scene/policy/" + pblkctl_stem(scene) + ".policy";
    return std::nullopt;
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
