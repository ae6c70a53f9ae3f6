// Exports of the static-measurement scene: status, the measured-file and
// kernel-module-file lists, and the measurement checkpoints.
//
// Only the status exports and the measured-file edits check their caller; the
// kernel-module-file edits, the checkpoint edits and the three getters work from
// any program.
#include <tarvo_scene/static_measure.h>

#include "list_exports.h"
#include "measure.h"
#include "status_exports.h"

using namespace scene;
using namespace scene::static_measure;

namespace {

// The measured-file list and the kernel-module-file list below share module, element kind and
// value syntax, and differ only in their key.
constexpr ListTarget files{ModuleKind::StaticMeasurement, files_key, StrListKind::Path, ValueSyntax::QuotedElement};
constexpr ListTarget kmod_files{ModuleKind::StaticMeasurement, kmod_files_key, StrListKind::Path,
                                ValueSyntax::QuotedElement};

// The context is built before update_checkpoint_rule sees the number. A context failure therefore
// wins over an invalid checkpoint: in the tests, addon(3) with checkpoint 9 gives -14 and no log
// line, not -1. guarded_code turns anything escaping the lambda into a code, so nothing crosses
// the C boundary.
int edit_checkpoint_export(std::uint32_t checkpoint, bool remove, const AddonInfo& addon) noexcept {
    return guarded_code([&]() -> int {
        auto ctx = checked_context(ModuleKind::StaticMeasurement, addon, checkpoint_key);
        // The context's failure is already a C code, so it is returned as is, without
        // result_to_code logging it.
        if (!ctx) return ctx.error();
        return result_to_code(update_checkpoint_rule(*ctx, checkpoint, remove));
    });
}

}  // namespace

// The two status getters differ only in the boolean handed to get_status_export; the _from_conf
// variant passes false.
int tarvo_scene_static_measure_get_status(AddonInfo addon) noexcept {
    return get_status_export(ModuleKind::StaticMeasurement, true, addon);
}

int tarvo_scene_static_measure_get_status_from_conf(AddonInfo addon) noexcept {
    return get_status_export(ModuleKind::StaticMeasurement, false, addon);
}

int tarvo_scene_static_measure_set_status(uint32_t status, AddonInfo addon) noexcept {
    return set_status_export(ModuleKind::StaticMeasurement, status, addon);
}

int tarvo_scene_static_measure_add_by_path(const char* path, AddonInfo addon) noexcept {
    // CallerCheck::Required makes this edit and its removal refuse any program but the daemon with
    // -4 and a "caller auth failed" warning, before the list is touched.
    return edit_value_export(files, CallerCheck::Required, path, false, addon);
}

int tarvo_scene_static_measure_remove_by_path(const char* path, AddonInfo addon) noexcept {
    return edit_value_export(files, CallerCheck::Required, path, true, addon);
}

// The check is skipped, so any program may read the measured-file list even though only the daemon
// may edit it.
char** tarvo_scene_static_measure_get_policy_for_path(int* count, AddonInfo addon) noexcept {
    return get_list_export(files, CallerCheck::Skipped, count, addon);
}

int tarvo_scene_static_measure_add_by_checkpoint(uint32_t checkpoint, AddonInfo addon) noexcept {
    return edit_checkpoint_export(checkpoint, false, addon);
}

int tarvo_scene_static_measure_remove_by_checkpoint(uint32_t checkpoint, AddonInfo addon) noexcept {
    return edit_checkpoint_export(checkpoint, true, addon);
}

char** tarvo_scene_static_measure_get_policy_for_checkpoint(int* count, AddonInfo addon) noexcept {
    // guarded_value answers nullptr for anything escaping the lambda. Neither a NULL `count` nor a
    // context that cannot be made writes `*count`, and make_context is used here, not
    // checked_context.
    return guarded_value<char**>(nullptr, [&]() -> char** {
        if (count == nullptr) return nullptr;
        auto ctx = make_context(ModuleKind::StaticMeasurement, decode_addon_info(addon), checkpoint_key);
        if (!ctx) return nullptr;
        return get_checkpoint_list(*ctx, count);
    });
}

// Unlike the measured-file edits, the kernel-module-file edits skip the caller check.
int tarvo_scene_static_measure_add_by_kmod_file(const char* path, AddonInfo addon) noexcept {
    return edit_value_export(kmod_files, CallerCheck::Skipped, path, false, addon);
}

int tarvo_scene_static_measure_remove_by_kmod_file(const char* path, AddonInfo addon) noexcept {
    return edit_value_export(kmod_files, CallerCheck::Skipped, path, true, addon);
}

char** tarvo_scene_static_measure_get_policy_for_kmod_file(int* count, AddonInfo addon) noexcept {
    return get_list_export(kmod_files, CallerCheck::Skipped, count, addon);
}
