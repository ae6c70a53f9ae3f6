// Fixtures for the store and synchronisation tests: a small execution-control scene
// as literal text and the file helpers of scene_test_files.h.
#pragma once

#include <standins.h>
#include <syslog_listener.h>
#include <scene_test_files.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace store_test {

using namespace scene_test;  // the shared paths and file and log helpers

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
        scene_test::make_scene_directories();
        write_file(scene_json, exectl_scene());
        tarvo_test::install_plugin_manager();
        tarvo_test::clear_standin_calls();
    }
};

}  // namespace store_test
