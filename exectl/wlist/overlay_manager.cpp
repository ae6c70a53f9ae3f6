// Overlay layout reader: maps a whitelisted path below an overlaid directory to the
// same file in each real upper and lower directory behind it.
//
// Lifecycle: the table is filled by the first call that needs it and then kept,
// unchanged, for the life of the process (later edits of the layout file are not
// seen). A failed load leaves it empty and unloaded, so the next call reads the file
// again. Loading is serialised and publishes the table with release/acquire order,
// so concurrent first callers never see a half-built table.
#include "exectl_overlay.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ownership.h"

namespace {

constexpr const char *initrd_layout = "/root/sysroot/ostree/pkgs/system-ovl.conf";
constexpr const char *system_layout = "/sysroot/ostree/pkgs/system-ovl.conf";

constexpr std::size_t max_entries = 64;
constexpr std::size_t max_directories = EXECTL_OVERLAY_MAX_PATHS;
constexpr std::size_t path_space = EXECTL_OVERLAY_PATH_SIZE;
// Space each layout value is given; a longer value is cut to one less character.
constexpr std::size_t mode_space = 32;
constexpr std::size_t deploy_space = 128;
constexpr std::size_t stage_space = 128;
constexpr std::size_t overlay_dir_space = 2048;
constexpr std::size_t section_space = 128;
constexpr std::size_t line_space = 2048;

struct overlay_entry {
    std::string prefix;
    std::vector<std::string> directories;  // upper first, then the lower ones
};

struct overlay_table {
    std::mutex load_lock;
    std::atomic<bool> loaded{false};
    std::vector<overlay_entry> entries;
};

overlay_table g_config;

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string cut(std::string_view text, std::size_t space) {
    return std::string(text.substr(0, space - 1));
}

// One value of an INI file; the first matching line wins. Each lookup reads the file
// from its start: the file is small and read only while the table loads.
std::optional<std::string> _get_ini_value(const char *ini_path, std::string_view section,
                                          std::string_view key, std::size_t out_space) {
    exectl::file_ptr file(std::fopen(ini_path, "re"));
    if (!file)
        return std::nullopt;
    std::string current_section;
    char line[line_space];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
            current_section = cut(text.substr(1, text.size() - 2), section_space);
            continue;
        }
        if (current_section != section)
            continue;
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view line_key = trim(text.substr(0, equals));
        if (line_key != key)
            continue;
        return cut(trim(text.substr(equals + 1)), out_space);
    }
    return std::nullopt;
}

std::string read_value(const char *ini_path, std::string_view section, std::string_view key,
                       std::size_t out_space) {
    return _get_ini_value(ini_path, section, key, out_space).value_or(std::string());
}

// Every occurrence, left to right without overlap; the result fits a path buffer.
std::string _str_replace_token(std::string_view source, std::string_view marker,
                               std::string_view replacement) {
    std::string target;
    if (marker.empty()) {
        target = source;
    } else {
        std::size_t from = 0;
        for (auto at = source.find(marker); at != std::string_view::npos;
             at = source.find(marker, from)) {
            target.append(source.substr(from, at - from));
            target.append(replacement);
            from = at + marker.size();
        }
        target.append(source.substr(from));
    }
    if (target.size() > path_space - 1)
        target.resize(path_space - 1);
    return target;
}

// "/usr/local" becomes "usr.local-N" (or "-M" in maintenance mode).
std::string section_name(std::string_view directory, std::string_view mode_suffix) {
    std::string name(directory.substr(0, section_space - 1));
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    for (char &c : name)
        if (c == '/')
            c = '.';
    name += '-';
    name += mode_suffix;
    if (name.size() > section_space - 1)
        name.resize(section_space - 1);
    return name;
}

template <typename Visit>
void split(std::string_view text, char separator, Visit visit) {
    while (!text.empty()) {
        auto end = text.find(separator);
        std::string_view piece = text.substr(0, end);
        if (!piece.empty() && !visit(piece))
            return;
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

int load_table() {
    const char *layout = nullptr;
    const char *stage_key = nullptr;
    if (access(initrd_layout, F_OK) == 0) {
        layout = initrd_layout;
        stage_key = "StageInitrd";
    } else if (access(system_layout, F_OK) == 0) {
        layout = system_layout;
        stage_key = "StageSystem";
    } else {
        return -1;
    }

    const std::string mode = read_value(layout, "General", "Mode", mode_space);
    const std::string deploy = read_value(layout, "General", "Deploy", deploy_space);
    const std::string stage = read_value(layout, "Overlay", stage_key, stage_space);
    const std::string path_pre = _str_replace_token(
        _str_replace_token(read_value(layout, "Overlay", "PathPre", path_space), "<stage>", stage),
        "<Deploy>", deploy);
    auto overlay_dirs = _get_ini_value(layout, "Overlay", "OverlayDir", overlay_dir_space);
    if (!overlay_dirs)
        return -1;

    auto expand = [&](std::string_view value) {
        return _str_replace_token(_str_replace_token(value, "<PathPre>", path_pre), "<stage>", stage);
    };
    // An empty directory would map "/usr/bin/ls" onto "/bin/ls", a different file.
    auto add_directory = [](overlay_entry &entry, std::string directory) {
        if (!directory.empty() && entry.directories.size() < max_directories)
            entry.directories.push_back(std::move(directory));
    };

    const std::string_view mode_suffix = mode == "maintain" ? "M" : "N";
    std::vector<overlay_entry> entries;
    split(*overlay_dirs, ',', [&](std::string_view piece) {
        if (entries.size() >= max_entries)
            return false;
        overlay_entry entry;
        entry.prefix = piece;
        const std::string section = section_name(piece, mode_suffix);
        if (std::string upper = read_value(layout, section, "UpperDir", path_space); !upper.empty())
            add_directory(entry, expand(upper));
        if (std::string lower = read_value(layout, section, "LowerDir", path_space); !lower.empty()) {
            split(expand(lower), ':', [&](std::string_view directory) {
                add_directory(entry, std::string(directory));
                return entry.directories.size() < max_directories;
            });
        }
        entries.push_back(std::move(entry));
        return true;
    });

    g_config.entries = std::move(entries);
    return 0;
}

}  // namespace

int overlay_manager_init(void) noexcept {
    if (g_config.loaded.load(std::memory_order_acquire))
        return 0;
    std::lock_guard lock(g_config.load_lock);
    if (g_config.loaded.load(std::memory_order_relaxed))
        return 0;
    try {
        if (load_table() != 0)
            return -1;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    g_config.loaded.store(true, std::memory_order_release);
    return 0;
}

namespace {

int map_to_real_paths(std::string_view path, overlay_file_paths *paths_out) {
    // Longest prefix that ends on a path-component boundary; the first of equals wins.
    const overlay_entry *best = nullptr;
    for (const overlay_entry &entry : g_config.entries) {
        const std::string &prefix = entry.prefix;
        if (!path.starts_with(prefix))
            continue;
        if (path.size() != prefix.size() && path[prefix.size()] != '/')
            continue;
        if (best == nullptr || prefix.size() > best->prefix.size())
            best = &entry;
    }
    if (best == nullptr || best->directories.empty())
        return -1;

    const std::string_view rest = path.substr(best->prefix.size());
    for (const std::string &directory : best->directories) {
        std::string real = directory;
        real.append(rest);
        if (real.empty() || real.size() > path_space - 1)
            continue;
        if (access(real.c_str(), F_OK) != 0)
            continue;
        std::memcpy(paths_out->paths[paths_out->count], real.c_str(), real.size() + 1);
        ++paths_out->count;
    }
    return paths_out->count > 0 ? 0 : -1;
}

}  // namespace

int get_overlay_file_paths(const char *file_path, overlay_file_paths *paths_out) noexcept {
    if (file_path == nullptr || paths_out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (overlay_manager_init() != 0)
        return -1;
    paths_out->count = 0;
    try {
        return map_to_real_paths(file_path, paths_out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}
