/* Small path and string helpers shared by the whole whitelist half. None of them
 * follows a symbolic link except get_file_list_from_dir, which resolves its
 * starting directory. */
#ifndef EXECTL_PATH_UTIL_H
#define EXECTL_PATH_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "exectl_export.h"

EXECTL_EXPORT int path_is_exist(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int path_is_dir(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int path_is_link(const char *file_path) EXECTL_NOEXCEPT;
EXECTL_EXPORT int path_is_reg(const char *file_path) EXECTL_NOEXCEPT;
/* 1 same device and inode, 0 different, -1 when either lstat fails (EINVAL for NULL). */
EXECTL_EXPORT int path_is_same(const char *path_a, const char *path_b) EXECTL_NOEXCEPT;
/* 1 when both are mount points with equal source and file-system type, else 0;
 * -1 for a NULL/empty argument (EINVAL) or an unreadable mount table. */
EXECTL_EXPORT int path_is_mount_bind(const char *dir_a, const char *dir_b) EXECTL_NOEXCEPT;
/* Everything below dir_path, a sub-directory after its contents; the caller frees
 * each string and then the array. *entry_count must be 0 on entry and receives the
 * number of entries. NULL for an empty tree or on failure. */
EXECTL_EXPORT char **get_file_list_from_dir(const char *dir_path, int32_t *entry_count) EXECTL_NOEXCEPT;
EXECTL_EXPORT size_t zemra_strlen(const char *subject) EXECTL_NOEXCEPT;

#endif
