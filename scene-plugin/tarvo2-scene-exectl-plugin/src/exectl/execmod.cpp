// Strategy operations on the execution-control scene.
#include "execmod.h"

#include <utility>

namespace scene::exectl {

namespace {

// Picks the name function of the strategy, so `value` maps to that strategy's pair of modules.
std::string_view module_of(Strategy strategy, int value) noexcept {
    return strategy == Strategy::Execution ? exectl_strategy_module_name(value)
                                           : temporary_strategy_module_name(value);
}

// The same message for either missing module, so a caller cannot tell which half of the pair was
// absent.
Error module_missing() { return Error::message("error when getting module"); }

}  // namespace

// Only 0 selects the first module; 1 gives "exectl.measurement", and so would any other non-zero
// value.
std::string_view exectl_strategy_module_name(int value) noexcept {
    return value == 0 ? "exectl.signature" : "exectl.measurement";
}

std::string_view temporary_strategy_module_name(int value) noexcept {
    return value == 0 ? "exectl.temporary_files.package_temporary_files"
                      : "exectl.temporary_files.all_temporary_files";
}

// The edit runs inside change_scene on the loaded policy. The last argument is the text
// change_scene is given for a failed change.
Result<void> set_exectl_strategy(const SceneContext& ctx, Strategy strategy, int value) {
    return change_scene(
        ctx,
        [&](Policy& policy) -> Result<void> {
            // Both looked up before either is changed: a scene that lacks one of the
            // pair must not be left with the other half of a strategy switched.
            auto enable = find_module(policy, module_of(strategy, value));
            if (!enable) return std::unexpected(module_missing());
            // `value == 0 ? 1 : 0` names the other module of the pair; with value 1, the value-0
            // module is the one disabled.
            auto disable = find_module(policy, module_of(strategy, value == 0 ? 1 : 0));
            if (!disable) return std::unexpected(module_missing());

            (*enable)->enabled = true;
            (*enable)->enable_dyn_changed = true;
            (*disable)->enabled = false;
            (*disable)->enable_dyn_changed = true;
            return {};
        },
        "error when updating exectl strategy status");
}

Result<int> get_exectl_strategy(const SceneContext& ctx, Strategy strategy) {
    // Reads the scene file directly through load_policy; nothing is changed or saved.
    auto policy = load_policy(ctx.json_path);
    if (!policy) return std::unexpected(std::move(policy.error()));
    auto first = find_module(std::as_const(*policy), module_of(strategy, 0));
    if (!first) return std::unexpected(module_missing());
    // Only the value-0 module decides. For the execution strategy, signature enabled gives 0 and
    // signature disabled gives 1, whatever the measurement module says.
    return (*first)->enabled ? 0 : 1;
}

}  // namespace scene::exectl
