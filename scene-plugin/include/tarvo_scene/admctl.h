/* C interface of the administrator-control scene library (libtarvo_scene_admctl).
 *
 * Every function refuses to work outside the security daemon (-4, or NULL for the
 * list getters) and takes the caller's AddonInfo last, by value. Command paths are
 * stored as given. A list getter's result is a malloc'd array of malloc'd strings
 * that the caller frees (each string, then the array); its length is written
 * through `count` only when the list is not empty, and a NULL `count` gives NULL. */
#ifndef TARVO_SCENE_ADMCTL_H
#define TARVO_SCENE_ADMCTL_H

#include <stdint.h>

#include "tarvo_scene/addon_info.h"
#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module "admctl": 0 off, 1 on (3 stores on with notice and reads back as 1; 2 is
 * refused). The plain getter answers 0 without reading the scene while the
 * framework is disabled; the *_from_conf getter always reads the scene. */
TARVO_SCENE_EXPORT int tarvo_scene_admctl_get_status(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_admctl_get_status_from_conf(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_admctl_set_status(uint32_t status, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Commands denied to all users. */
TARVO_SCENE_EXPORT int tarvo_scene_admctl_add_path_for_deny_all_user(const char *path, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_admctl_remove_path_from_deny_all_user(const char *path,
                                                                         AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_admctl_get_deny_all_policy(int *count, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Commands only one user may run: 0 root, 1 security administrator, 2 audit
 * administrator; 3 is the deny-all list. */
TARVO_SCENE_EXPORT int tarvo_scene_admctl_add_path_for_user(uint32_t user, const char *path,
                                                            AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_admctl_remove_path_from_user(uint32_t user, const char *path,
                                                                AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_admctl_get_user_policy(uint32_t user, int *count,
                                                             AddonInfo addon) TARVO_SCENE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
