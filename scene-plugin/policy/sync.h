// Bringing the framework up to date after a scene change: render the scene, write
// its policy text, have the plug-in manager merge it, then compile and deploy
// through the interpreter library as the caller's SyncMode asks.
#pragma once

#include "error.h"
#include "paths.h"
#include "policy.h"
#include "render.h"

#include <span>
#include <string>

namespace scene {

// Renders `policy`, replaces the policy text file at `policy_path`, merges the
// scene and activates it: Full activates the whole policy, FilesOnly stops after
// the merge, anything else updates incrementally when the scene's compiled policy
// and its policy text file both existed before the write and the framework is
// enabled, and otherwise activates the whole policy.
[[nodiscard]] Result<void> sync_policy(const std::string& policy_path, const Policy& policy,
                                       SyncMode sync);

// Whole-policy activation: deployPolicy while the framework is enabled (failure:
// SyncPolicy, -10), else compileInitPolicy alone (failure: CompileInitPolicy, -13).
[[nodiscard]] Result<void> init_or_deploy_policy();

// Hands the change records of one rendering to the interpreter: every changed
// on/off variable, then, when a section changed, every changed section and one
// deploy. A failed variable or section call does not stop the others, but the
// update then fails with SyncPolicy (-10): the kernel lacks that change and
// nothing would retry it. A failed deploy gives "failed to deploy policy: ret=N".
[[nodiscard]] Result<void> incremental_update(std::span<const DynVar> dyn_vars,
                                              std::span<const SectionChanged> sections);

}  // namespace scene
