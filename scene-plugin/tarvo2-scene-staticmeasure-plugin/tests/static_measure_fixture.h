// The static-measurement scene the library tests start from, written as literal
// text, and the library's exports as the shared status and list cases take them.
#pragma once

#include <tarvo_scene/static_measure.h>

#include <scene_library_test.h>

#include <string>

namespace static_measure_test {

using namespace scene_test;

inline const std::string sm_json = "/etc/tarvo-scene/scene/obx_static_measure.json";
inline const std::string sm_policy = "/etc/tarvo-scene/policy/obx_static_measure.policy";

// What varies between the scenes the tests start from.
struct SceneShape {
    std::string permission = "[]";  // JSON array of the checkpoint rule's operations
    std::string rule_name = R"("measure_checkpoint")";
    std::string files = "[]";
    std::string kmod_files = "[]";
    std::string module_name = "static_measurement";
};

inline std::string scene_text(const SceneShape& shape = {}) {
    return R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 20, "audit": true,
 "interactive": "disabled", "third_party": false, "version": 1,
 "modules": {")" + shape.module_name + R"(": {
   "type": "static_measurement", "enabled": false, "interactive": "disabled", "modules": {},
   "rules": [{"operation": "measure", "user": "*", "subject": "*", "object": "*", "object_type": "file",
              "permission": ["open"], "func": "", "eval_func": ""},
             {"name": )" + shape.rule_name + R"(, "operation": "measure", "user": "*", "subject": "*",
              "object": "static_measure_files", "object_type": "file",
              "permission": )" + shape.permission + R"(, "func": "", "eval_func": ""}],
   "variables": [
    {"name": "static_measure_files", "value": {"type": "path", "value": )" + shape.files + R"(}},
    {"name": "static_measure_kmod_files", "value": {"type": "path", "value": )" + shape.kmod_files + R"(}}],
   "addon": ""}}})";
}

inline SceneUnderTest static_measure_scene() {
    return {sm_json, sm_policy, "obx_defender", "static_measurement", [] { return scene_text(); }};
}

inline void write_scene(const SceneShape& shape = {}) { write_file(sm_json, scene_text(shape)); }

// The checkpoint rule's permission list as the scene file holds it.
inline std::vector<std::string> stored_checkpoints() {
    const auto module = static_measure_scene().module_document();
    return module["rules"][1]["permission"].get<std::vector<std::string>>();
}

}  // namespace static_measure_test
