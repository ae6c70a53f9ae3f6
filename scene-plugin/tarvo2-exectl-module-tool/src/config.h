// The tool's own configuration file "/etc/tarvo-scene/config.json": three flags
// that an administrator reads and sets with `config get` and `config set`. The
// tool itself never acts on them; the format version is only carried through.
#pragma once

#include "error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

inline constexpr const char* config_path = "/etc/tarvo-scene/config.json";

// Every field may be absent: a missing key and a JSON null both read as absent.
struct Config {
    std::optional<std::uint32_t> version;
    std::optional<bool> initialized;
    std::optional<bool> sync_tarvo_utils;
    std::optional<bool> box_enabled;

    friend bool operator==(const Config&, const Config&) = default;
};

// One JSON object; keys in any order, unknown keys skipped, a repeated key refused.
// A failure is the reader's message, which names line and column.
[[nodiscard]] std::expected<Config, std::string> parse_config(std::string_view document);

// All four keys in a fixed order, absent ones as null, two-space indent and no
// line feed after the closing brace.
[[nodiscard]] std::string serialize_config(const Config& config);

// Reads and parses the configuration file.
[[nodiscard]] scene::Result<Config> load_config();

// The one flag `config get` asks for.
enum class ConfigFlag { Initialized, SyncTarvoUtils, BoxEnabled };

// Prints "true" or "false" (absent counts as false) without a line feed.
[[nodiscard]] scene::Result<void> config_get(ConfigFlag flag);

// The values `config set` was given; an absent one leaves its flag unchanged.
struct ConfigChanges {
    std::optional<bool> initialized;
    std::optional<bool> sync_tarvo_utils;
    std::optional<bool> box_enabled;
};

// Loads the file (nothing is created when that fails), applies the changes and
// replaces the file as a whole, so a crash or a full disk leaves the old one.
[[nodiscard]] scene::Result<void> config_set(const ConfigChanges& changes);

}  // namespace tool
