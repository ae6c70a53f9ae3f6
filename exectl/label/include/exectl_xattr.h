/* The security.exectl label, the execution-control on/off flag and the scan lists
 * that the boot-time service turns into whitelist rows. */
#ifndef EXECTL_XATTR_H
#define EXECTL_XATTR_H

#include <stddef.h>

#include "exectl_export.h"

/* The label: the file's mtime (lstat) as two int64 in machine byte order,
 * seconds then nanoseconds; all 0xFF when cleared. */
#define EXECTL_XATTR_NAME "security.exectl"
#define EXECTL_XATTR_SIZE 16

/* Single forms resolve the path (a link labels its target); 0 or -1. */
EXECTL_EXPORT int exectl_xattr_set(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_xattr_clear(const char *file_path) EXECTL_NOEXCEPT;
/* 8 with "verified" or 7 with "unknown" through *label_out (caller frees), or -1. */
EXECTL_EXPORT int exectl_xattr_get(const char *file_path, char **label_out) EXECTL_NOEXCEPT;
/* The number of paths whose label was written; -1 (EINVAL) for NULL or 0 paths. */
EXECTL_EXPORT int exectl_xattr_multi_set(char **file_paths, size_t path_count) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_xattr_multi_clear(char **file_paths, size_t path_count) EXECTL_NOEXCEPT;
/* Every entry below a directory, each labelled without resolving it, or the path
 * itself when it is not a directory; 0, or -1 when any label failed. */
EXECTL_EXPORT int exectl_xattr_set_for_dir(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_xattr_clear_for_dir(const char *file_path) EXECTL_NOEXCEPT;

/* These act only while the on/off flag (under root_dir, which may be NULL) reads 1;
 * otherwise they return 0 and do nothing.
 *
 * A scan list of many parts ("scan_list_0", "scan_list_1", ...) is replaced as a set.
 * Its kind's hidden marker, ".scan_list.incomplete" or ".scan_up_list.incomplete" in
 * the lists' directory ("/etc/zrexectl/tmp", under the root when one is given), is
 * made durable before the first part is renamed into place and removed only after the
 * last one is, and after the parts of an older, larger set (or of the other form, one
 * file or numbered files) are removed. While the marker exists, the visible parts of
 * that kind may be a mix of an old and a new set: a reader must leave that kind alone.
 * A call that fails after raising the marker leaves it; the next successful call of
 * the same kind removes it. */
EXECTL_EXPORT int exectl_xattr_set_for_init(const char *root_dir, const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_save_scanlist(const char *root_dir, char **file_paths, size_t path_count) EXECTL_NOEXCEPT;
EXECTL_EXPORT int exectl_save_scanlist_for_update(const char *root_dir, char **file_paths,
                                                  size_t path_count) EXECTL_NOEXCEPT;

#endif
