/* Whitelist operations: measure files into whitelist rows, change their status, read
 * rows back, and the SM3 file digest every row carries. Paths are made canonical
 * (and "/data/home/...", "/data/root/..." written as "/home/...", "/root/..." when
 * both name the same file) before they reach the database. */
#ifndef EXECTL_WLIST_H
#define EXECTL_WLIST_H

#include <stddef.h>

#include "exectl_export.h"
#include "exectl_wlist_types.h"

/* The SM3 digest of a regular file (links are not followed) as 64 lower-case
 * hexadecimal characters in a heap string the caller frees; NULL on any failure. */
EXECTL_EXPORT char *get_hash_value_for_sm3(const char *file_path) EXECTL_NOEXCEPT;

/* Single forms: measure the file (types 1 to 4 only), write or remove its row, then
 * label it (add, update) or clear its label (delete). 0, or -1 with errno. */
EXECTL_EXPORT int exectl_wlist_add(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_update(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_delete(const char *file_path) EXECTL_NOEXCEPT;

/* Many-path forms: paths that cannot be measured are left out; the rest go into one
 * batch. The number of labels written (or cleared) on the files of that batch, or -1
 * for bad arguments (EINVAL) or a failed batch (then no label is touched). */
EXECTL_EXPORT int exectl_wlist_multi_add(char **file_paths, size_t path_count) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_multi_update(char **file_paths, size_t path_count) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_multi_delete(char **file_paths, size_t path_count) EXECTL_NOEXCEPT;

/* Per-directory forms: the many-path form over everything below `dir_path`; 0 for an
 * empty tree; -1 with ENOTDIR when `dir_path` is not a directory (links refused). */
EXECTL_EXPORT int exectl_wlist_add_by_dir(const char *dir_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_update_by_dir(const char *dir_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_delete_by_dir(const char *dir_path) EXECTL_NOEXCEPT;

/* Status changes touch only the row (status 0 to 3); no measurement, no label.
 * 0, or -1 with errno. */
EXECTL_EXPORT int exectl_wlist_change_status(const char *file_path, int status) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_wlist_multi_change_status(char **file_paths, size_t path_count, int status) EXECTL_NOEXCEPT;

/* Rows whose fpath contains `fragment`, pushed onto `records`: their number, or -1. */
EXECTL_EXPORT int exectl_wlist_load(const char *fragment, exectl_obj_list *records) EXECTL_NOEXCEPT;
/* Every row pushed onto `records` (oldest first): 0, or -1. */
EXECTL_EXPORT int exectl_wlist_load_all(exectl_obj_list *records) EXECTL_NOEXCEPT;
/* The row of the canonical path into `record` (set its strings to NULL first and test
 * `hash` afterwards; release with exectl_obj_free). 0 also when there is no row; -1
 * when the path cannot be made canonical or the database cannot be read. */
EXECTL_EXPORT int exectl_wlist_load_by_path(const char *file_path, exectl_obj *record) EXECTL_NOEXCEPT;
/* The stored hash of the canonical path (heap, caller frees), or NULL. */
EXECTL_EXPORT char *exectl_wlist_get_hash_by_path(const char *file_path) EXECTL_NOEXCEPT;

#endif
