// Exports of the administrator-control scene: status, and the command-path lists of
// root, the security administrator, the audit administrator and all users (denied).
// Every export checks its caller before anything else.
#include <tarvo_scene/admctl.h>

#include "caller.h"
#include "list_exports.h"
#include "log.h"
#include "status_exports.h"

#include <array>
#include <optional>

using namespace scene;

namespace {

// Builds the list target for one administrator-control path list: module Admctl, the given key,
// the Path variant, and QuotedElement syntax in the policy text. The deny-all exports and every
// user list go through it, so they all store and render values the same way.
ListTarget path_list(std::string_view key) {
    return {ModuleKind::Admctl, key, StrListKind::Path, ValueSyntax::QuotedElement};
}

// Shared by the deny-all exports and by user number 3, so both routes read and edit one and the
// same list.
constexpr std::string_view deny_all_key = "admctl.deny_all_user_cmd_list";

// Indexed by the user number: root, security administrator, audit administrator,
// all users (the deny-all list).
constexpr std::array<std::string_view, 4> user_list_keys{
    "admctl.only_root_cmd_list", "admctl.only_secadm_cmd_list", "admctl.only_auditadm_cmd_list", deny_all_key};

// Any number from 4 up has no list, for example 4 or 0xFFFFFFFF, and gives nullopt; each caller
// logs its own message for that.
std::optional<ListTarget> user_list(std::uint32_t user) {
    if (user >= user_list_keys.size()) return std::nullopt;
    return path_list(user_list_keys[user]);
}

// The user number is checked after the caller and after the path text, and before checked_context.
// So a NULL path with a bad user returns the text's error unlogged, and a bad user is refused
// before the addon is looked at.
int edit_user_export(std::uint32_t user, const char* path, bool remove, const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        if (!check_caller()) return code_not_authorised;
        auto text = checked_text(path);
        if (!text) return text.error();
        auto list = user_list(user);
        if (!list) {
            log_message(LogLevel::Error, "invalid user id");
            return code_invalid_param;
        }
        auto ctx = checked_context(list->module, addon, list->key);
        if (!ctx) return ctx.error();
        // The same store call serves add and remove; `remove` picks the direction and the list's
        // own variant and syntax are passed through.
        return store_value(*ctx, *text, list->kind, list->syntax, remove);
    });
}

}  // namespace

// The two status getters differ only in the flag passed to get_status_export: true here, false for
// the from-conf variant.
int tarvo_scene_admctl_get_status(AddonInfo addon) noexcept { return get_status_export(ModuleKind::Admctl, true, addon); }

int tarvo_scene_admctl_get_status_from_conf(AddonInfo addon) noexcept {
    return get_status_export(ModuleKind::Admctl, false, addon);
}

int tarvo_scene_admctl_set_status(uint32_t status, AddonInfo addon) noexcept {
    return set_status_export(ModuleKind::Admctl, status, addon);
}

// Deny-all add and remove both ask edit_value_export to check the caller itself
// (CallerCheck::Required).
int tarvo_scene_admctl_add_path_for_deny_all_user(const char* path, AddonInfo addon) noexcept {
    return edit_value_export(path_list(deny_all_key), CallerCheck::Required, path, false, addon);
}

int tarvo_scene_admctl_remove_path_from_deny_all_user(const char* path, AddonInfo addon) noexcept {
    return edit_value_export(path_list(deny_all_key), CallerCheck::Required, path, true, addon);
}

char** tarvo_scene_admctl_get_deny_all_policy(int* count, AddonInfo addon) noexcept {
    return get_list_export(path_list(deny_all_key), CallerCheck::Required, count, addon);
}

int tarvo_scene_admctl_add_path_for_user(uint32_t user, const char* path, AddonInfo addon) noexcept {
    return edit_user_export(user, path, false, addon);
}

int tarvo_scene_admctl_remove_path_from_user(uint32_t user, const char* path, AddonInfo addon) noexcept {
    return edit_user_export(user, path, true, addon);
}

char** tarvo_scene_admctl_get_user_policy(uint32_t user, int* count, AddonInfo addon) noexcept {
    // On any failure, including a throw, the answer is nullptr and `count` is left as the caller
    // set it.
    return guarded_value<char**>(nullptr, [&]() -> char** {
        if (!check_caller()) return nullptr;
        auto list = user_list(user);
        if (!list) {
            log_message(LogLevel::Error, "error when loading module json path");
            return nullptr;
        }
        // The caller was already checked above, so the list getter is told to skip its own check;
        // the caller is checked once, not twice.
        return get_list_export(*list, CallerCheck::Skipped, count, addon);
    });
}
