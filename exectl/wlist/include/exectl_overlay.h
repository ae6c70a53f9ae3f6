/* The overlay layout ("system-ovl.conf"): which directories are overlays, and the real
 * upper and lower directories behind them, so a whitelisted path can be found in each
 * layer. The layout is read once per process. */
#ifndef EXECTL_OVERLAY_H
#define EXECTL_OVERLAY_H

#include <stdint.h>

#include "exectl_export.h"

#define EXECTL_OVERLAY_MAX_PATHS 16
#define EXECTL_OVERLAY_PATH_SIZE 4096

/* The real paths of one file, upper layer first, then the lower layers in order. */
typedef struct overlay_file_paths {
    char paths[EXECTL_OVERLAY_MAX_PATHS][EXECTL_OVERLAY_PATH_SIZE];
    int32_t count;
} overlay_file_paths;

/* 0 when the overlay table is loaded (now or before); -1 when there is no layout file
 * or it names no OverlayDir (a later call reads the file again). */
EXECTL_EXPORT int overlay_manager_init(void) EXECTL_NOEXCEPT;

/* 0 with `paths_out` holding the existing real paths of `file_path` under the longest
 * configured prefix; -1 when no prefix covers it or none of its real paths exists. */
EXECTL_EXPORT int get_overlay_file_paths(const char *file_path, overlay_file_paths *paths_out) EXECTL_NOEXCEPT;

#endif
