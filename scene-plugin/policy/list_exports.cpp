// List exports shared by the scene libraries.
#include "list_exports.h"

namespace scene {

int store_value(const SceneContext& ctx, const std::string& value, StrListKind kind, ValueSyntax syntax,
                bool remove) {
    // Only additions are checked against the syntax, with the value passed as a one-element span;
    // a removal goes straight to the store.
    if (!remove && !accept_stored_values({&value, 1}, syntax)) return code_invalid_param;
    return result_to_code(update_str_list(ctx, value, kind, remove));
}

int edit_value_export(const ListTarget& list, CallerCheck check, const char* value, bool remove,
                      const AddonInfo& addon) noexcept {
    // Each check returns its code at once, in the order the header gives. guarded_code turns a
    // throw from any of them into the logged failure code.
    return guarded_code([&]() -> int {
        if (!caller_allowed(check)) return code_not_authorised;
        auto text = checked_text(value);
        if (!text) return text.error();
        auto ctx = checked_context(list.module, addon, list.key);
        if (!ctx) return ctx.error();
        return store_value(*ctx, *text, list.kind, list.syntax, remove);
    });
}

char** get_list_export(const ListTarget& list, CallerCheck check, int* count, const AddonInfo& addon) noexcept {
    return guarded_value<char**>(nullptr, [&]() -> char** {
        if (!caller_allowed(check)) return nullptr;
        if (count == nullptr) return nullptr;
        // A read ignores the caller's sync, so the context is built straight from the decoded info
        // with the default mode and no -14 check.
        auto ctx = make_context(list.module, decode_addon_info(addon), list.key);
        if (!ctx) return nullptr;
        return get_str_list(*ctx, list.kind, count);
    });
}

}  // namespace scene
