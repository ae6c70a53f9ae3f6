// `merge`: lays one or more added scene files over a base scene file, field by
// field, and saves the result as one of the three scene files. It only edits
// JSON: the result takes effect through a later `sync` or a scene-library call.
//
// The base keeps its structure (modules, sub-modules, variables); the added files
// bring their scalar settings and the extra entries of every list both sides
// have. Lists come out as sorted sets, so merging is repeatable.
#pragma once

#include "error.h"
#include "policy.h"

#include <compare>
#include <string>
#include <vector>

namespace tool {

// The "running merge command: " line: base, the added paths as a quoted list, output.
[[nodiscard]] std::string merge_command_line(const std::string& base_on, const std::vector<std::string>& to_add,
                                             const std::string& output);

// Nothing is read or written without an added file, or when `output` is not
// exactly one of the three scene files.
[[nodiscard]] scene::Result<void> merge_scene_policy(const std::string& base_on,
                                                     const std::vector<std::string>& to_add,
                                                     const std::string& output);

// Where a merge stands, for warnings: scene, module types and variable name.
using MergePosition = std::vector<std::string>;

// These change `base` in place and cannot fail; a variable whose kind differs on
// the two sides keeps the base value and is logged as a warning.
void merge_policy(scene::Policy& base, const scene::Policy& added, MergePosition& position);
void merge_module(scene::Module& base, const scene::Module& added, MergePosition& position);

// The total order of rules: name (absent first), then every other field.
[[nodiscard]] std::strong_ordering rule_cmp(const scene::PolicyRule& a, const scene::PolicyRule& b);

}  // namespace tool
