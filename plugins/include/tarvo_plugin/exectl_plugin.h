/* Plug-in functions of the execution-control scene (libtarvo_scene_exectl_plugin).
 * Each takes the host's request and addon dictionaries, which stay the host's, and
 * answers a new floating response dictionary that the host takes over. */
#ifndef TARVO_PLUGIN_EXECTL_PLUGIN_H
#define TARVO_PLUGIN_EXECTL_PLUGIN_H

#include <glib.h>

#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The getters (the get_* functions) never read params, so whatever the host passes there has no
// effect on the answer.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_status(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_status_from_conf(GVariant *params,
                                                                           GVariant *addon);
// The request must carry one integer, and without it the response's message reads "invalid data
// parameter".
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_set_status(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_scripts_status(GVariant *params,
                                                                         GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_scripts_status_from_conf(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_set_scripts_status(GVariant *params,
                                                                         GVariant *addon);
// Each single add or remove of a file takes one string from the request.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_add_file_in_permissive(GVariant *params,
                                                                             GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_remove_file_from_permissive(
    GVariant *params, GVariant *addon);
// Both multi-file functions take a list of strings in one request and answer with "invalid data
// parameter" when it is absent.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_multi_add_file_in_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_multi_remove_file_from_permissive(
    GVariant *params, GVariant *addon);
// The current file list comes back as the response's data.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_policy_for_file_permissive(
    GVariant *params, GVariant *addon);
// The package functions answer clamped codes, unlike the file functions, whose codes are raw.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_add_package_in_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_remove_package_from_permissive(
    GVariant *params, GVariant *addon);
// The multi-package functions answer with "invalid parameter" for a bad list, not "invalid data
// parameter".
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_multi_add_package_in_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_multi_remove_package_from_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_policy_for_package_permissive(
    GVariant *params, GVariant *addon);
// Exclude entries are single strings with raw codes, like the file functions.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_add_exclude_file_for_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive(
    GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive(
    GVariant *params, GVariant *addon);
// The response's "data" holds the whole request dictionary, and the host's reference to params
// stays balanced.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_set_strategy(GVariant *params, GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_strategy(GVariant *params, GVariant *addon);
// The request must carry one integer; codes are clamped for both this setter and its getter.
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_set_temporaryctl_strategy(GVariant *params,
                                                                                GVariant *addon);
TARVO_SCENE_EXPORT GVariant *tarvo_scene_plugin_exectl_get_temporaryctl_strategy(GVariant *params,
                                                                                GVariant *addon);

#ifdef __cplusplus
}

#include "tarvo_plugin/scene_plugin_error.h"

namespace tarvo_exectl {
#include "tarvo_plugin/scene_plugin_error.inc"
}  // namespace tarvo_exectl
#endif

#endif
