/* C interface of the static-measurement scene library (libtarvo_scene_staticmeasure).
 *
 * Every function takes the caller's AddonInfo last, by value. Only the status
 * functions and the measured-file list edits (add_by_path, remove_by_path) refuse
 * to work outside the security daemon (-4); the other functions work from any
 * program. Paths are stored as given. A list getter's result is a malloc'd array of
 * malloc'd strings that the caller frees (each string, then the array); its length
 * is written through `count` only when the list is not empty, and a NULL `count`
 * gives NULL. */
#ifndef TARVO_SCENE_STATIC_MEASURE_H
#define TARVO_SCENE_STATIC_MEASURE_H

#include <stdint.h>

#include "tarvo_scene/addon_info.h"
#include "tarvo_scene/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module "static_measurement": 0 off, 1 on (3 stores on with notice and reads back
 * as 1; 2 is refused). The plain getter answers 0 without reading the scene while
 * the framework is disabled; the *_from_conf getter always reads the scene. */
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_get_status(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_get_status_from_conf(AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_set_status(uint32_t status, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Files to measure. */
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_add_by_path(const char *path, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_remove_by_path(const char *path, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_static_measure_get_policy_for_path(int *count, AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Measurement checkpoints: 1 "read", 2 "write", 3 "exec"; the getter lists the
 * operation strings the scene holds. */
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_add_by_checkpoint(uint32_t checkpoint,
                                                                    AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_remove_by_checkpoint(uint32_t checkpoint,
                                                                       AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_static_measure_get_policy_for_checkpoint(int *count,
                                                                              AddonInfo addon) TARVO_SCENE_NOEXCEPT;

/* Kernel-module files to measure. */
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_add_by_kmod_file(const char *path, AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT int tarvo_scene_static_measure_remove_by_kmod_file(const char *path,
                                                                      AddonInfo addon) TARVO_SCENE_NOEXCEPT;
TARVO_SCENE_EXPORT char **tarvo_scene_static_measure_get_policy_for_kmod_file(int *count,
                                                                             AddonInfo addon) TARVO_SCENE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
