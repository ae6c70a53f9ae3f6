/* The execution-control kernel module's parameter file: PCR index and hash algorithm. */
#ifndef EXECTL_KMOD_PARAMS_H
#define EXECTL_KMOD_PARAMS_H

#include <stddef.h>

#include "exectl_export.h"

#define EXECTL_HASH_ALGO_COUNT 20

/* Accepted algorithm names; the index is the kernel's hash algorithm number. */
#ifdef __cplusplus
EXECTL_EXPORT const char *const hash_algo_name[EXECTL_HASH_ALGO_COUNT];
#else
EXECTL_EXPORT extern const char *const hash_algo_name[EXECTL_HASH_ALGO_COUNT];
#endif

/* 0 when the file was written; -1 (EINVAL for a bad PCR or algorithm). */
EXECTL_EXPORT int exectl_set_kmod_params(const char *pcr, size_t pcr_len, const char *algo,
                                         size_t algo_len) EXECTL_NOEXCEPT;
/* 1 when a line gave at least one value, 0 when none did, -1 on failure. */
EXECTL_EXPORT int exectl_parse_kmod_params(char *pcr, size_t pcr_size, char *algo,
                                           size_t algo_size) EXECTL_NOEXCEPT;

#endif
