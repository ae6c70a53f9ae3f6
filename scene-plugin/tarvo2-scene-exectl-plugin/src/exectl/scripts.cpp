// Exports of the script-control status: sub-module "exectl.scripts".
#include <tarvo_scene/exectl.h>

#include "status_exports.h"

using scene::ModuleKind;

// With the framework test on, a disabled framework answers 0 before the scene is read.
int tarvo_scene_exectl_get_scripts_status(AddonInfo addon) noexcept {
    return scene::get_status_export(ModuleKind::ExectlScripts, true, addon);
}

// Reads the same status without the framework test.
int tarvo_scene_exectl_get_scripts_status_from_conf(AddonInfo addon) noexcept {
    return scene::get_status_export(ModuleKind::ExectlScripts, false, addon);
}

// Writes the status of the scripts sub-module and returns 0 or the failure code.
int tarvo_scene_exectl_set_scripts_status(uint32_t status, AddonInfo addon) noexcept {
    return scene::set_status_export(ModuleKind::ExectlScripts, status, addon);
}
