// The administrator-control scene the library tests start from, written as literal
// text, and the library's exports as the shared status and list cases take them.
#pragma once

#include <tarvo_scene/admctl.h>

#include <scene_library_test.h>

#include <string>

namespace admctl_test {

using namespace scene_test;

// The scene files the admctl library reads and writes; tests compare admctl_json's bytes before
// and after a call.
inline const std::string admctl_json = "/etc/tarvo-scene/scene/obx_admctl.json";
inline const std::string admctl_policy = "/etc/tarvo-scene/policy/obx_admctl.policy";

// One path variable with no entries. For example, path_variable("x") yields {"name": "x", "value":
// {"type": "path", "value": []}}.
inline std::string path_variable(const char* name) {
    return std::string(R"({"name": ")") + name + R"(", "value": {"type": "path", "value": []}})";
}

// The module starts disabled with one rule and four empty path variables. Their names match the
// library's four user-list keys without the "admctl." prefix.
inline std::string scene_text() {
    return R"({"scene": "obx_defender_admctl", "enabled": true, "addon": "", "priority": 30, "audit": true,
 "interactive": "disabled", "third_party": false, "version": 1,
 "modules": {"admctl": {
   "type": "admctl", "enabled": false, "interactive": "disabled", "modules": {},
   "rules": [{"name": "only_root", "operation": "exec", "user": "root", "subject": "*",
              "object": "only_root_cmd_list", "object_type": "file", "permission": ["exec"],
              "func": "", "eval_func": ""}],
   "variables": [)" +
           path_variable("only_root_cmd_list") + ",\n    " + path_variable("only_secadm_cmd_list") + ",\n    " +
           path_variable("only_auditadm_cmd_list") + ",\n    " + path_variable("deny_all_user_cmd_list") + R"(],
   "addon": ""}}})";
}

// Bundles the two file paths, the scene name, the module name and a generator that rebuilds the
// literal text on each call.
inline SceneUnderTest admctl_scene() {
    return {admctl_json, admctl_policy, "obx_defender_admctl", "admctl", [] { return scene_text(); }};
}

}  // namespace admctl_test
