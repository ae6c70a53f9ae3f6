/* Plug-in functions of the administrator-control scene (libtarvo_scene_admctl_plugin).
 * Each takes the host's request and addon dictionaries, which stay the host's, and
 * answers a new floating response dictionary that the host takes over. */
#ifndef TARVO_PLUGIN_ADMCTL_PLUGIN_H
#define TARVO_PLUGIN_ADMCTL_PLUGIN_H

#include <glib.h>

#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_get_status(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_get_status_from_conf(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_set_status(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_add_path_for_deny_all_user(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_remove_path_from_deny_all_user(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_get_deny_all_policy(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_add_path_for_user(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_remove_path_from_user(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_admctl_get_user_policy(GVariant *params, GVariant *addon);

#ifdef __cplusplus
}

#include "tarvo_plugin/scene_plugin_error.h"

namespace tarvo_admctl {
#include "tarvo_plugin/scene_plugin_error.inc"
}  // namespace tarvo_admctl
#endif

#endif
