/* File-type classification (ELF, scripts, kernel modules, xz-packed files) and the
 * PE image test. Results are the EXECTL_FTYPE_* codes of exectl_wlist_types.h. */
#ifndef EXECTL_FILE_TYPE_H
#define EXECTL_FILE_TYPE_H

#include "exectl_export.h"
#include "exectl_wlist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Texts of the xz decoder's result codes 0 to 12. */
__attribute__((visibility("default"))) extern const char *const lzma_msgs[13];

/* A file-type code: 6 for a symbolic link (never followed), -1 for a non-regular file
 * or a failed step. An xz-packed file is unpacked to "/tmp/<name less its last three
 * characters>", which stays there, and that copy is classified. */
EXECTL_EXPORT int parse_file_type_v2(const char *file_path) EXECTL_NOEXCEPT;

/* 1 for a Windows PE image, 0 otherwise, -1 when the file cannot be opened. */
EXECTL_EXPORT int parse_file_type_by_pe(const char *file_path) EXECTL_NOEXCEPT;

/* 1 when the extension (from the path's last '.') is a script extension, else 0. */
EXECTL_EXPORT int is_script_file(const char *file_path) EXECTL_NOEXCEPT;

/* 1 when the extension is one of the known non-executable ones, else 0. */
EXECTL_EXPORT int is_other_file(const char *file_path) EXECTL_NOEXCEPT;

/* 1 when both are non-empty and `subject` ends with `suffix`, else 0. */
EXECTL_EXPORT int is_end_with(const char *subject, const char *suffix) EXECTL_NOEXCEPT;

/* 0 when `in_path` (one or more concatenated xz streams) was decoded completely into
 * `out_path`, else -1; a partial output stays in place. */
EXECTL_EXPORT int xz_decompress(const char *in_path, const char *out_path) EXECTL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
