// Status exports: read and set a module's on/off and interactive flags.
#include "status_exports.h"

#include "caller.h"
#include "library_frame.h"
#include "log.h"

namespace scene {

// The caller check comes first, so an unauthorised caller gets code_not_authorised even with
// framework_test set. A failed context or status read collapses to code_invalid_param, whatever
// the reason.
int get_status_export(ModuleKind kind, bool framework_test, const AddonInfo& addon) noexcept {
    return guarded_value(code_invalid_param, [&]() -> int {
        if (!check_caller()) return code_not_authorised;
        if (framework_test && vext_enabled() == 0) {
            log_message(LogLevel::Info, "vext is disable or not support vext");
            return 0;
        }
        auto decoded = decode_addon_info(addon);
        // The sync value is checked before any context is built, so a rejected sync answers
        // code_bad_sync rather than code_invalid_param.
        if (!sync_mode_from(decoded.sync)) return code_bad_sync;
        auto ctx = make_context(kind, decoded, {});
        if (!ctx) return code_invalid_param;
        auto status = get_module_status(*ctx, kind);
        if (!status) return code_invalid_param;
        return *status;
    });
}

// Unlike the read, this passes the error code from checked_context through unchanged.
// result_to_code turns the outcome of set_module_status into 0 or that failure's code.
int set_status_export(ModuleKind kind, std::uint32_t status, const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        if (!check_caller()) return code_not_authorised;
        auto ctx = checked_context(kind, addon, {});
        if (!ctx) return ctx.error();
        return result_to_code(set_module_status(*ctx, kind, status));
    });
}

}  // namespace scene
