// Fixtures for the store and synchronisation tests: a small execution-control scene
// as literal text, the system's scene paths inside the sandbox, and file helpers.
#pragma once

#include <standins.h>
#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace store_test {

inline const std::string scene_json = "/etc/tarvo-scene/scene/obx_exectl.json";
inline const std::string policy_text = "/etc/tarvo-scene/policy/obx_exectl.policy";
inline const std::string compiled_policy = "/etc/vext/policy/obx_defender.policy";
inline const std::string file_list_key = "exectl.exectl_file_permissive_list";
inline const std::string package_list_key = "exectl.exectl_package_permissive_list";
inline const std::string exclude_list_key = "exectl.exectl_file_permissive_exclude_list";

// The scene "obx_defender" with module exectl (one rule, sub-module scripts, the
// three permissive lists) and module netctl. Written as a hand-made file would be,
// not in the writer's layout, so a save is visible as a byte change.
inline std::string exectl_scene(std::string_view file_list = R"(["/usr/bin/python3"])",
                                std::string_view package_list = "[]") {
    std::string text = R"json({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 1,
 "audit": false, "interactive": "disabled", "third_party": false, "version": 1,
 "modules": {
  "exectl": {"type": "exectl", "enabled": true, "interactive": "notice",
   "modules": {"scripts": {"type": "scripts", "enabled": false, "interactive": "disabled",
                           "modules": {}, "rules": [], "variables": [], "addon": ""}},
   "rules": [{"operation": "run", "user": "any", "subject": "*", "object": "target",
              "object_type": "file", "permission": ["p1"],
              "func": "fn(@@exectl_file_permissive_exclude_list@@)", "eval_func": ""}],
   "variables": [
    {"name": "exectl_file_permissive_list", "value": {"type": "path", "value": FILE_LIST}},
    {"name": "exectl_package_permissive_list", "value": {"type": "package", "value": PACKAGE_LIST}},
    {"name": "exectl_file_permissive_exclude_list", "value": {"type": "func", "value": []}}],
   "addon": ""},
  "netctl": {"type": "netctl", "enabled": false, "interactive": "disabled",
             "modules": {}, "rules": [], "variables": [], "addon": ""}}}
)json";
    text.replace(text.find("FILE_LIST"), 9, file_list);
    text.replace(text.find("PACKAGE_LIST"), 12, package_list);
    return text;
}

inline void write_file(const std::string& path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "1" enables the framework, "0" disables it (the sandbox has a tmpfs there).
inline void set_vext_status(std::string_view content) {
    write_file("/sys/kernel/security/vext/status", content);
}

// Every message with its "<pri>timestamp identity[pid]: " prefix cut off.
inline std::vector<std::string> log_texts(const std::vector<std::string>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        auto start = message.find("]: ");
        texts.push_back(start == std::string::npos ? message : message.substr(start + 3));
    }
    return texts;
}

// The priority between "<" and ">" of one message.
inline int log_priority(const std::string& message) {
    return message.size() > 2 && message[0] == '<' ? std::stoi(message.substr(1)) : -1;
}

// Names in a directory, sorted.
inline std::vector<std::string> directory_names(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh sandbox with the scene, its directories and the stand-in plug-in manager.
class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories("/etc/tarvo-scene/scene");
        std::filesystem::create_directories("/etc/tarvo-scene/policy");
        std::filesystem::create_directories("/etc/vext/policy");
        write_file(scene_json, exectl_scene());
        tarvo_test::install_plugin_manager();
        tarvo_test::clear_standin_calls();
    }
};

}  // namespace store_test
