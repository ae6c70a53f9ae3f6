/* The one export macro of the whitelist half: everything else stays hidden. */
#ifndef EXECTL_EXPORT_H
#define EXECTL_EXPORT_H

#ifdef __cplusplus
#define EXECTL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define EXECTL_EXPORT __attribute__((visibility("default")))
#endif

/* Every exported function is noexcept for C++ callers: no exception crosses the C
 * boundary (allocation failures come back as -1 or NULL with errno ENOMEM). */
#ifdef __cplusplus
#define EXECTL_NOEXCEPT noexcept
#else
#define EXECTL_NOEXCEPT
#endif

#endif
