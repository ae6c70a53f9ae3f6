/* The whitelist and label operations as plug-in functions for the plug-in host: each
 * reads one request dictionary ("a{sv}", which stays the host's) and answers a new
 * floating response {"code" i, "message" s, "data" v} that the host takes over. */
#ifndef EXECTL_WLIST_PLUGIN_H
#define EXECTL_WLIST_PLUGIN_H

#include <glib.h>

#include "exectl_export.h"

/* The response of every function below. `message` NULL reads as ""; `data` is taken
 * over when floating (a NULL `data` reads as ""). Not the scene plug-ins' function of
 * that name, which is C++ and takes two arguments. */
EXECTL_EXPORT GVariant *encode_plugin_response_for_code(int code, const char *message, GVariant *data) EXECTL_NOEXCEPT;

/* "param1" "s" (or "as" for the multi forms); the status changes also take "param2" "i". */
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_add(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_multi_add(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_add_by_dir(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_update(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_multi_update(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_update_by_dir(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_delete(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_multi_delete(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_delete_by_dir(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_change_status(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_multi_change_status(GVariant *params) EXECTL_NOEXCEPT;
/* "data" is an "aa{sv}" of entries {"fpath", "hash", "ftype", "dtype", "status"}, oldest
 * first, and "code" their number; load_all reads nothing from `params`. */
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_load_all(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_load(GVariant *params) EXECTL_NOEXCEPT;
/* "data" is one entry (all empty and zero when the path has no row). */
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_load_by_path(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_wlist_get_hash_by_path(GVariant *params) EXECTL_NOEXCEPT;

/* "data" of xattr_get is "verified" (code 8) or "unknown" (code 7). */
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_get(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_set(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_multi_set(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_set_for_dir(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_clear(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_multi_clear(GVariant *params) EXECTL_NOEXCEPT;
EXECTL_EXPORT GVariant *tarvo_scene_plugin_exectl_xattr_clear_for_dir(GVariant *params) EXECTL_NOEXCEPT;

#endif
