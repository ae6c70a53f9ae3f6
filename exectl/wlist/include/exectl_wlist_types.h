/* Whitelist records, record lists and the codes they carry. */
#ifndef EXECTL_WLIST_TYPES_H
#define EXECTL_WLIST_TYPES_H

#include <stdint.h>

#include "exectl_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File-type codes; -1 (no name) means not a regular file or a failed examination.
 * Only EXEC to KO may enter the whitelist. */
#define EXECTL_FTYPE_EXEC 1
#define EXECTL_FTYPE_SO 2
#define EXECTL_FTYPE_SCRIPT 3
#define EXECTL_FTYPE_KO 4
#define EXECTL_FTYPE_OTHER 5
#define EXECTL_FTYPE_LINK 6

/* Status codes; a status change also accepts 3, which has no name. */
#define EXECTL_STATUS_NORMAL 0
#define EXECTL_STATUS_HASH_CHANGED 1
#define EXECTL_STATUS_FTYPE_CHANGED 2

/* Origin codes (dtype). */
#define EXECTL_DTYPE_SCAN 0
#define EXECTL_DTYPE_WLIST 1

typedef struct exectl_obj {
    char *fpath;    /* heap, canonical path */
    char *hash;     /* heap, 64 lower-case hexadecimal SM3 characters */
    int32_t ftype;
    int32_t dtype;
    int32_t status;
} exectl_obj;

/* Same five fields in the same order as exectl_obj, then the link. */
typedef struct exectl_list_entry {
    char *fpath;
    char *hash;
    int32_t ftype;
    int32_t dtype;
    int32_t status;
    struct exectl_list_entry *next;
} exectl_list_entry;

/* Owns its nodes and their strings; release with exectl_objs_free. */
typedef struct exectl_obj_list {
    exectl_list_entry *head;
} exectl_obj_list;

/* Pushes a copy of `record` (fpath and hash required) at the head: a list reads in
 * reverse order of building. 0, or -1 (errno EINVAL for NULL arguments/strings). */
EXECTL_EXPORT int exectl_list_entry_create(exectl_obj_list *records, const exectl_obj *record) EXECTL_NOEXCEPT;

/* Releases every node and its strings and leaves `head` NULL; NULL is ignored. */
EXECTL_EXPORT void exectl_objs_free(exectl_obj_list *records) EXECTL_NOEXCEPT;

/* Releases fpath and hash of a record filled by a lookup and sets them to NULL, so a
 * second call is harmless; the record itself stays the caller's. NULL is ignored. */
EXECTL_EXPORT void exectl_obj_free(exectl_obj *record) EXECTL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
