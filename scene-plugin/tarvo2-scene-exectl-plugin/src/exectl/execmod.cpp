// Strategy operations on the execution-control scene.
#include "execmod.h"

#include "scene_lock.h"
#include "sync.h"

#include <optional>

namespace scene::exectl {

namespace {

std::string_view module_of(Strategy strategy, int value) noexcept {
    return strategy == Strategy::Execution ? exectl_strategy_module_name(value)
                                           : temporary_strategy_module_name(value);
}

// The module at a dotted path from the scene's root modules; null when a part is missing.
Module* find_module(Policy& policy, std::string_view path) {
    ModuleMap* map = &policy.modules;
    Module* module = nullptr;
    for (;;) {
        auto dot = path.find('.');
        auto found = map->find(path.substr(0, dot));
        if (found == map->end()) return nullptr;
        module = &found->second;
        if (dot == std::string_view::npos) return module;
        map = &module->modules;
        path.remove_prefix(dot + 1);
    }
}

Error module_missing() { return Error::message("error when getting module"); }

}  // namespace

std::string_view exectl_strategy_module_name(int value) noexcept {
    return value == 0 ? "exectl.signature" : "exectl.measurement";
}

std::string_view temporary_strategy_module_name(int value) noexcept {
    return value == 0 ? "exectl.temporary_files.package_temporary_files"
                      : "exectl.temporary_files.all_temporary_files";
}

Result<void> set_exectl_strategy(const SceneContext& ctx, Strategy strategy, int value) {
    // The same writer lock as the store's edits, so a strategy change and a list
    // edit of the scene at the same time cannot overwrite each other. Without a
    // lock file the change goes ahead and the load or save reports the problem.
    std::optional<SceneLock> lock;
    if (auto acquired = SceneLock::acquire(ctx.json_path)) lock.emplace(std::move(*acquired));

    auto policy = load_policy(ctx.json_path);
    if (!policy) return std::unexpected(std::move(policy.error()));

    // Both looked up before either is changed: a scene that lacks one of the pair
    // must not be left with the other half of a strategy switched.
    Module* enable = find_module(*policy, module_of(strategy, value));
    if (enable == nullptr) return std::unexpected(module_missing());
    Module* disable = find_module(*policy, module_of(strategy, value == 0 ? 1 : 0));
    if (disable == nullptr) return std::unexpected(module_missing());

    enable->enabled = true;
    enable->enable_dyn_changed = true;
    disable->enabled = false;
    disable->enable_dyn_changed = true;

    if (auto saved = save_policy(ctx.json_path, *policy); !saved) return saved;
    return with_context(sync_policy(ctx.policy_path, *policy, ctx.sync), "error when updating exectl strategy status");
}

Result<int> get_exectl_strategy(const SceneContext& ctx, Strategy strategy) {
    auto policy = load_policy(ctx.json_path);
    if (!policy) return std::unexpected(std::move(policy.error()));
    const Module* first = find_module(*policy, module_of(strategy, 0));
    if (first == nullptr) return std::unexpected(module_missing());
    return first->enabled ? 0 : 1;
}

}  // namespace scene::exectl
