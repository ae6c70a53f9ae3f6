// Fixtures for the execution-control library tests: a realistic scene file written
// as literal text, the system's paths inside the sandbox, and helpers that read
// results back independently of the library (the scene through nlohmann::json, log
// lines through a real /dev/log socket, interpreter calls through the stand-ins).
#pragma once

#include <tarvo_scene/exectl.h>

#include <scene_library_test.h>
#include <standins.h>
#include <syslog_listener.h>
#include <scene_test_files.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace exectl_test {

using namespace scene_test;  // the shared paths and file and log helpers

inline const std::string file_list = "exectl_file_permissive_list";
inline const std::string package_list = "exectl_package_permissive_list";
inline const std::string exclude_list = "exectl_file_permissive_exclude_list";

// What varies between the scenes the tests start from.
struct SceneShape {
    std::string files = "[]";     // JSON array of the permissive file list
    std::string packages = "[]";  // JSON array of the permissive package list
    std::string excludes = "[]";  // JSON array of the exclude list
    std::string package_type = "package";
    bool signature_enabled = true;
    bool measurement_enabled = false;
    bool with_measurement = true;
    bool package_tmp_enabled = true;
    bool all_tmp_enabled = false;
};

inline std::string flag(bool value) { return value ? "true" : "false"; }

inline std::string leaf_module(const std::string& type, bool enabled, const std::string& func) {
    return R"({"type": ")" + type + R"(", "enabled": )" + flag(enabled) +
           R"(, "interactive": "disabled", "modules": {},
      "rules": [{"operation": "exec", "user": "*", "subject": "*", "object": "*",
                 "object_type": "file", "permission": ["exec"], "func": ")" + func +
           R"(", "eval_func": ""}],
      "variables": [], "addon": ""})";
}

// The execution-control scene "obx_defender" as a hand-written file would look
// (not in the writer's layout, so every save shows as a change of bytes).
inline std::string scene_text(const SceneShape& shape = {}) {
    std::string measurement =
        shape.with_measurement
            ? R"(,
    "measurement": )" + leaf_module("exectl_measurement", shape.measurement_enabled, "measure_digest()")
            : "";
    return R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 10, "audit": true,
 "interactive": "disabled", "third_party": false, "version": 3,
 "modules": {
  "exectl": {
   "type": "exectl", "enabled": true, "interactive": "notice",
   "modules": {
    "scripts": )" + leaf_module("exectl_scripts", false, "check_script()") + R"(,
    "signature": )" + leaf_module("exectl_signature", shape.signature_enabled, "verify_signature()") +
           measurement + R"(,
    "temporary_files": {"type": "exectl_temporary_files", "enabled": true, "interactive": "disabled",
      "modules": {
       "package_temporary_files": )" +
           leaf_module("exectl_package_tmp", shape.package_tmp_enabled, "package_tmp()") + R"(,
       "all_temporary_files": )" +
           leaf_module("exectl_all_tmp", shape.all_tmp_enabled, "all_tmp()") + R"json(},
      "rules": [], "variables": [], "addon": ""}
   },
   "rules": [{"name": "permissive", "operation": "exec", "user": "*", "subject": "*",
              "object": "exectl_file_permissive_list", "object_type": "file",
              "permission": ["exec", "mmap"],
              "func": "permissive_exclude(@@exectl_file_permissive_exclude_list@@)", "eval_func": ""}],
   "variables": [
    {"name": "exectl_file_permissive_list", "value": {"type": "path", "value": )json" +
           shape.files + R"(}},
    {"name": "exectl_package_permissive_list", "value": {"type": ")" + shape.package_type +
           R"(", "value": )" + shape.packages + R"(}},
    {"name": "exectl_file_permissive_exclude_list", "value": {"type": "func", "value": )" +
           shape.excludes + R"(}}],
   "addon": ""}}}
)";
}

inline nlohmann::json scene_document() { return nlohmann::json::parse(read_file(scene_json).value()); }

inline nlohmann::json exectl_module() { return scene_document()["modules"]["exectl"]; }

// A list variable of module "exectl" as the scene file holds it.
inline std::vector<std::string> stored_list(const std::string& name) {
    return variable_values(exectl_module(), name);
}

// A fresh scene, its directories, the stand-in plug-in manager and an enabled
// framework; nothing compiled yet, so an incremental sync activates the whole policy.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepare_scene_sandbox();
        write_scene();
    }

    static void write_scene(const SceneShape& shape = {}) { write_file(scene_json, scene_text(shape)); }

    // Makes the next synchronisation incremental: both policy files exist.
    static void make_compiled() {
        write_file(compiled_policy, "compiled");
        write_file(policy_text, "previous text");
    }
};

}  // namespace exectl_test
