// Exports of the execution-control scene: module status, the permissive file,
// package and exclude lists, and the two strategies.
#include <tarvo_scene/exectl.h>

#include "caller.h"
#include "execmod.h"
#include "lists.h"
#include "status_exports.h"

using namespace scene;
using namespace scene::exectl;

namespace {

// The order of checks is caller (-4), then value 0 or 1 (-1), then checked_context with an empty
// key. A strategy switches modules and edits no list variable, so no key is needed.
int set_strategy_export(Strategy strategy, int value, const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        if (!check_caller()) return code_not_authorised;
        if (value != 0 && value != 1) return code_invalid_param;
        auto ctx = checked_context(ModuleKind::Exectl, addon, {});
        if (!ctx) return ctx.error();
        return result_to_code(set_exectl_strategy(*ctx, strategy, value));
    });
}

// Unlike the setter, this builds the context with make_context and the default Incremental sync,
// so the addon's sync field is never checked here. A bad context, an unreadable scene, a missing
// module or a throw all give -1; success gives 0 or 1.
int get_strategy_export(Strategy strategy, const AddonInfo& addon) noexcept {
    return guarded_value(code_invalid_param, [&]() -> int {
        if (!check_caller()) return code_not_authorised;
        auto ctx = make_context(ModuleKind::Exectl, decode_addon_info(addon), {});
        if (!ctx) return code_invalid_param;
        auto value = get_exectl_strategy(*ctx, strategy);
        return value ? *value : code_invalid_param;
    });
}

}  // namespace

// The status exports share their bodies with the administrator-control library; only the module
// kind differs.
int tarvo_scene_exectl_get_status(AddonInfo addon) noexcept {
    return get_status_export(ModuleKind::Exectl, true, addon);
}

int tarvo_scene_exectl_get_status_from_conf(AddonInfo addon) noexcept {
    return get_status_export(ModuleKind::Exectl, false, addon);
}

int tarvo_scene_exectl_set_status(uint32_t status, AddonInfo addon) noexcept {
    return set_status_export(ModuleKind::Exectl, status, addon);
}

// One-path add and remove on the file list; paths are normalised before they are stored.
int tarvo_scene_exectl_add_file_in_permissive(const char* path, AddonInfo addon) noexcept {
    return edit_one_export(file_list, path, false, addon);
}

int tarvo_scene_exectl_remove_file_from_permissive(const char* path, AddonInfo addon) noexcept {
    return edit_one_export(file_list, path, true, addon);
}

// The file-list many-value exports take a size_t count, so no negative count can reach them.
int tarvo_scene_exectl_multi_add_file_in_permissive(char** paths, size_t count, AddonInfo addon) noexcept {
    return edit_many_export(file_list, paths, count, false, addon);
}

int tarvo_scene_exectl_multi_remove_file_from_permissive(char** paths, size_t count, AddonInfo addon) noexcept {
    return edit_many_export(file_list, paths, count, true, addon);
}

// The list getters check the caller themselves (CallerCheck::Required).
char** tarvo_scene_exectl_get_policy_for_file_permissive(int* count, AddonInfo addon) noexcept {
    return get_list_export(file_list.target, CallerCheck::Required, count, addon);
}

// Package names are stored as given, not normalised as paths, because package_list has holds_paths
// false.
int tarvo_scene_exectl_add_package_in_permissive(const char* package, AddonInfo addon) noexcept {
    return edit_one_export(package_list, package, false, addon);
}

int tarvo_scene_exectl_remove_package_from_permissive(const char* package, AddonInfo addon) noexcept {
    return edit_one_export(package_list, package, true, addon);
}

// A negative count is refused like an array without entries; cast to size_t it
// would read far past the caller's array.
int tarvo_scene_exectl_multi_add_package_in_permissive(char** packages, int count, AddonInfo addon) noexcept {
    // For example, count -5 becomes 0. Past the caller and NULL-array checks, that empty array
    // logs "failed to convert package info" and returns -1.
    if (count < 0) return edit_many_export(package_list, packages, 0, false, addon);
    return edit_many_export(package_list, packages, static_cast<std::size_t>(count), false, addon);
}

int tarvo_scene_exectl_multi_remove_package_from_permissive(char** packages, int count, AddonInfo addon) noexcept {
    if (count < 0) return edit_many_export(package_list, packages, 0, true, addon);
    return edit_many_export(package_list, packages, static_cast<std::size_t>(count), true, addon);
}

char** tarvo_scene_exectl_get_policy_for_package_permissive(int* count, AddonInfo addon) noexcept {
    return get_list_export(package_list.target, CallerCheck::Required, count, addon);
}

// The exclude list holds normalised paths but renders them in the policy as FuncTermElement
// values. It has no many-value exports.
int tarvo_scene_exectl_add_exclude_file_for_permissive(const char* path, AddonInfo addon) noexcept {
    return edit_one_export(exclude_list, path, false, addon);
}

int tarvo_scene_exectl_remove_exclude_file_from_permissive(const char* path, AddonInfo addon) noexcept {
    return edit_one_export(exclude_list, path, true, addon);
}

char** tarvo_scene_exectl_get_exclude_file_policy_from_permissive(int* count, AddonInfo addon) noexcept {
    return get_list_export(exclude_list.target, CallerCheck::Required, count, addon);
}

// The execution strategy switches between the signature and measurement modules.
int tarvo_scene_exectl_set_strategy(int value, AddonInfo addon) noexcept {
    return set_strategy_export(Strategy::Execution, value, addon);
}

int tarvo_scene_exectl_get_strategy(AddonInfo addon) noexcept {
    return get_strategy_export(Strategy::Execution, addon);
}

// The temporary-files strategy switches between the package and all temporary-files modules.
int tarvo_scene_exectl_set_temporaryctl_strategy(int value, AddonInfo addon) noexcept {
    return set_strategy_export(Strategy::TemporaryFiles, value, addon);
}

int tarvo_scene_exectl_get_temporaryctl_strategy(AddonInfo addon) noexcept {
    return get_strategy_export(Strategy::TemporaryFiles, addon);
}
