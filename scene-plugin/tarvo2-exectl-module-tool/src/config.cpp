// `config get` and `config set` (see config.h).
#include "config.h"

#include "atomic_file.h"
#include "policy_file.h"

#include <cstdio>

namespace tool {

// Loads the tool's configuration file and serves the two config commands. Both commands start from
// load_config, so a file that cannot be read or parsed fails the command before anything is
// printed or written. config_set then writes the whole changed configuration back in one
// replacement.
scene::Result<Config> load_config() {
    auto text = scene::read_text_file(config_path);
    if (!text) return std::unexpected(text.error().error().context("failed to load config from file"));
    auto config = parse_config(*text);
    if (!config)
        return std::unexpected(
            scene::Error::message(std::move(config.error())).context("falied to deserialize config data"));
    return *config;
}

scene::Result<void> config_get(ConfigFlag flag) {
    auto config = load_config();
    if (!config) return std::unexpected(std::move(config.error()));
    // A reference, not a copy: the conditional chain picks one of the three optional fields, and
    // anything that is neither of the first two flags falls through to box_enabled.
    const std::optional<bool>& value = flag == ConfigFlag::Initialized      ? config->initialized
                                       : flag == ConfigFlag::SyncTarvoUtils ? config->sync_tarvo_utils
                                                                            : config->box_enabled;
    std::fputs(value.value_or(false) ? "true" : "false", stdout);
    return {};
}

scene::Result<void> config_set(const ConfigChanges& changes) {
    auto config = load_config();
    if (!config) return std::unexpected(std::move(config.error()));
    // Only the flags that were given are copied; version and unset flags keep their loaded values,
    // so an empty change set still rewrites the file in the serializer's layout.
    if (changes.initialized) config->initialized = changes.initialized;
    if (changes.sync_tarvo_utils) config->sync_tarvo_utils = changes.sync_tarvo_utils;
    if (changes.box_enabled) config->box_enabled = changes.box_enabled;
    if (auto written = scene::replace_file_atomically(config_path, serialize_config(*config)); !written)
        return std::unexpected(scene::Error::io(written.error().value()).context("failed to save config to file"));
    return {};
}

}  // namespace tool
