/* The one export macro of the whitelist half: everything else stays hidden. */
#ifndef EXECTL_EXPORT_H
#define EXECTL_EXPORT_H

#ifdef __cplusplus
#define EXECTL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define EXECTL_EXPORT __attribute__((visibility("default")))
#endif

#endif
