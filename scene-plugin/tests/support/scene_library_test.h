// Helpers for the tests of the scene libraries through their C interfaces: the
// AddonInfo a caller passes, taking over a list getter's array, the sandbox's
// scene directories and stand-ins, and reading a list back from a scene document
// independently of the library. Header-only: the library tests must not link the
// core a second time beside the library.
#pragma once

#include <tarvo_scene/addon_info.h>

#include <scene_test_files.h>
#include <standins.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace scene_test {

inline AddonInfo addon(std::uint32_t sync = 1, const char* scene = "obx_defender") {
    AddonInfo info{};
    std::strncpy(info.scene, scene, sizeof info.scene - 1);
    info.sync = sync;
    return info;
}

// Takes over a list getter's result (each string, then the array, freed).
inline std::vector<std::string> take_list(char** array, int count) {
    std::vector<std::string> values;
    if (array == nullptr) return values;
    for (int i = 0; i < count; ++i) {
        values.emplace_back(array[i]);
        std::free(array[i]);
    }
    std::free(array);
    return values;
}

// The path the caller check sees for this test program.
inline std::string own_program() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The texts of the lines logged at error level.
inline std::vector<std::string> error_lines(const std::vector<std::string>& messages) {
    std::vector<std::string> errors;
    for (const auto& message : messages)
        if (log_priority(message) == 43) errors.push_back(log_texts({message})[0]);
    return errors;
}

// The scene directories, the stand-in plug-in manager, an enabled framework and an
// empty call log; nothing compiled yet.
inline void prepare_scene_sandbox() {
    make_scene_directories();
    set_vext_status("1");
    tarvo_test::install_plugin_manager();
    tarvo_test::clear_standin_calls();
}

// The values of a module's list variable as a scene document holds them.
inline std::vector<std::string> variable_values(const nlohmann::json& module, const std::string& name) {
    for (const auto& variable : module["variables"])
        if (variable["name"] == name) return variable["value"]["value"].get<std::vector<std::string>>();
    ADD_FAILURE() << "no variable " << name;
    return {};
}

// The scene a library works on, as the tests write it fresh.
struct SceneUnderTest {
    std::string json_path;
    std::string policy_path;
    std::string scene_name;  // the scene file's `scene` field
    std::string module;      // the module the exports address
    std::function<std::string()> fresh_text;

    void write() const { write_file(json_path, fresh_text()); }
    nlohmann::json document() const { return nlohmann::json::parse(read_file(json_path).value()); }
    nlohmann::json module_document() const { return document()["modules"][module]; }
    // Makes the next synchronisation incremental: both policy files exist.
    void make_compiled() const {
        write_file("/etc/vext/policy/" + scene_name + ".policy", "compiled");
        write_file(policy_path, "previous text");
    }
    std::string merge_call() const { return "tarvo2_scene_plugin_merge_policy " + scene_name; }
};

}  // namespace scene_test
