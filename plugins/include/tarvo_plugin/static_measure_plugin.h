/* Plug-in functions of the static-measurement scene (libtarvo_scene_staticmeasure_plugin).
 * Each takes the host's request and addon dictionaries, which stay the host's, and
 * answers a new floating response dictionary that the host takes over. */
#ifndef TARVO_PLUGIN_STATIC_MEASURE_PLUGIN_H
#define TARVO_PLUGIN_STATIC_MEASURE_PLUGIN_H

#include <glib.h>

#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Both status getters ignore params and answer from the addon alone.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_get_status(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_get_status_from_conf(GVariant *params, GVariant *addon);
// The request must carry one integer, or the response reads "invalid data parameter".
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_set_status(GVariant *params, GVariant *addon);
// Paths and kernel-module files are single strings taken from the request.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_add_by_path(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_remove_by_path(GVariant *params, GVariant *addon);
// Each get_policy_for_* function answers its list as the response's data and ignores params.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_get_policy_for_path(GVariant *params, GVariant *addon);
// Checkpoints are integers, not strings, and use the same failure text as set_status.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_add_by_checkpoint(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_remove_by_checkpoint(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_get_policy_for_checkpoint(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_add_by_kmod_file(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_remove_by_kmod_file(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_static_measure_get_policy_for_kmod_file(GVariant *params, GVariant *addon);

#ifdef __cplusplus
}

#include "tarvo_plugin/scene_plugin_error.h"

namespace tarvo_static_measure {
#include "tarvo_plugin/scene_plugin_error.inc"
}  // namespace tarvo_static_measure
#endif

#endif
