/* The record every scene library function receives, by value, as its last argument. */
#ifndef TARVO_SCENE_ADDON_INFO_H
#define TARVO_SCENE_ADDON_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AddonInfo {
    char scene[64]; /* scene name, NUL-terminated within the 64 bytes */
    uint32_t sync;  /* requested SyncMode: 0 incremental, 1 files only, 2 whole policy */
} AddonInfo;

#ifdef __cplusplus
}
#endif

#endif
