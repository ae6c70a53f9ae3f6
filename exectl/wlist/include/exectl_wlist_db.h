/* The whitelist database: record-list batches written in one exclusive transaction,
 * and loaders that read rows into record lists (oldest first). Each call opens and
 * closes its own connection to EXECTL_DB_PATH, which it never creates. */
#ifndef EXECTL_WLIST_DB_H
#define EXECTL_WLIST_DB_H

#include "exectl_export.h"
#include "exectl_wlist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "/etc/zrexectl/db/exectl.db" */
__attribute__((visibility("default"))) extern const char *EXECTL_DB_PATH;

/* Batches: 0 when every record was written, -1 when nothing was (the whole list is
 * rolled back at the first failing row). Paths without a row are no error for
 * update, delete and status change. The status change uses only fpath and status. */
EXECTL_EXPORT int wlist_db_insert(exectl_obj_list *records) EXECTL_NOEXCEPT;
EXECTL_EXPORT int wlist_db_update(exectl_obj_list *records) EXECTL_NOEXCEPT;
EXECTL_EXPORT int wlist_db_delete(exectl_obj_list *records) EXECTL_NOEXCEPT;
EXECTL_EXPORT int wlist_db_update_status(exectl_obj_list *records) EXECTL_NOEXCEPT;

/* Deletes every row: the SQLite result (0 on success), -1 when the database cannot be
 * opened. */
EXECTL_EXPORT int wlist_db_clear(void) EXECTL_NOEXCEPT;

/* Pushes the rows whose fpath contains `fragment` (SQL LIKE: '%' and '_' are
 * wildcards, ASCII case ignored) onto `records`; the number of rows, or -1. */
EXECTL_EXPORT int wlist_load(const char *fragment, exectl_obj_list *records) EXECTL_NOEXCEPT;

/* Fills `record` with new copies from the row of `file_path` (set its strings to NULL
 * first; release them with exectl_obj_free). 0 also when no row matched (then `record`
 * is untouched), -1 on failure. */
EXECTL_EXPORT int wlist_load_by_path(const char *file_path, exectl_obj *record) EXECTL_NOEXCEPT;

/* Pushes every row: 0 or -1. */
EXECTL_EXPORT int wlist_load_all(exectl_obj_list *records) EXECTL_NOEXCEPT;
/* Pushes every row: the number of rows, or -1. */
EXECTL_EXPORT int wlist_load_all_counts(exectl_obj_list *records) EXECTL_NOEXCEPT;

/* A heap copy of the stored hash of `file_path` (free it), NULL when there is none or
 * on failure. */
EXECTL_EXPORT char *wlist_get_hash_by_path(const char *file_path) EXECTL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
