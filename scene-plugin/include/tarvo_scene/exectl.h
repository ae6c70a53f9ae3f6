/* C interface of the execution-control scene library (libtarvo_scene_exectl).
 *
 * Every function refuses to work outside the security daemon (-4, or NULL for the
 * list getters) and takes the caller's AddonInfo last, by value. Strings and
 * arrays passed in stay the caller's; a list getter's result is a malloc'd array
 * of malloc'd strings that the caller frees (each string, then the array), and
 * its length is written through `count` only when the list is not empty. */
#ifndef TARVO_SCENE_EXECTL_H
#define TARVO_SCENE_EXECTL_H

#include <stddef.h>
#include <stdint.h>

#include "tarvo_scene/addon_info.h"
#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module "exectl" and its sub-module "exectl.scripts": 0 off, 1 on, 2 on with
 * authorisation. The plain getters answer 0 without reading the scene while the
 * framework is disabled; the *_from_conf getters always read the scene. */
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_status(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_status_from_conf(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_set_status(uint32_t status, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_scripts_status(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_scripts_status_from_conf(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_set_scripts_status(uint32_t status, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Permissive file list: paths are stored resolved; a directory stands for all it holds. */
TARVO_SCENE_EXPORT int tarvo_scene_exectl_add_file_in_permissive(const char *path, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_remove_file_from_permissive(const char *path,
                                                                      AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_multi_add_file_in_permissive(char **paths, size_t count,
                                                                       AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_multi_remove_file_from_permissive(char **paths,
                                                                            size_t count,
                                                                            AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_exectl_get_policy_for_file_permissive(int *count,
                                                                            AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Permissive package list: names are stored exactly as passed. */
TARVO_SCENE_EXPORT int tarvo_scene_exectl_add_package_in_permissive(const char *package,
                                                                    AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_remove_package_from_permissive(const char *package,
                                                                         AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_multi_add_package_in_permissive(char **packages,
                                                                          int count,
                                                                          AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_multi_remove_package_from_permissive(char **packages,
                                                                               int count,
                                                                               AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_exectl_get_policy_for_package_permissive(int *count,
                                                                               AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Permissive exclude list: paths are stored resolved, like the file list. */
TARVO_SCENE_EXPORT int tarvo_scene_exectl_add_exclude_file_for_permissive(const char *path,
                                                                          AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_remove_exclude_file_from_permissive(const char *path,
                                                                              AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_exectl_get_exclude_file_policy_from_permissive(
    int *count, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Execution strategy: 0 signature, 1 measurement. Temporary-file strategy:
 * 0 package temporary files, 1 all temporary files. The getters ignore `sync`. */
TARVO_SCENE_EXPORT int tarvo_scene_exectl_set_strategy(int value, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_strategy(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_set_temporaryctl_strategy(int value, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_exectl_get_temporaryctl_strategy(AddonInfo addon) TARVO_SCENE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
