/* Demonstration client of the execution-control scene library, written in plain C
 * against its public header. It must run as /usr/sbin/tarvo-daemon (the library
 * refuses any other program). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvo_scene/exectl.h"

/* Same zeroed, truncated AddonInfo builder as in the other demo, but with the scene fixed. The
   labels in main pair sync 0 with incremental changes and queries, and sync 2 with the
   whole-policy strategy change. */
static AddonInfo addon(uint32_t sync) {
    AddonInfo info;
    memset(&info, 0, sizeof info);
    strncpy(info.scene, "obx_defender", sizeof info.scene - 1);
    info.sync = sync;
    return info;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        printf("add %s to the permissive file list (incremental): %d\n", argv[i],
               tarvo_scene_exectl_add_file_in_permissive(argv[i], addon(0)));
    /* The first path is added a second time to print the library's result for a value that already
       exists. */
    printf("add %s again: %d (value already exists)\n", argv[1],
           tarvo_scene_exectl_add_file_in_permissive(argv[1], addon(0)));
    printf("set the execution strategy to measurement (whole policy): %d\n",
           tarvo_scene_exectl_set_strategy(1, addon(2)));
    printf("execution strategy now: %d\n", tarvo_scene_exectl_get_strategy(addon(0)));

    int count = 0;
    /* The returned array and each of its strings are owned by the caller and freed below. */
    char **paths = tarvo_scene_exectl_get_policy_for_file_permissive(&count, addon(0));
    printf("permissive files (%d):\n", paths ? count : 0);
    for (int i = 0; paths && i < count; ++i) {
        printf("  %s\n", paths[i]);
        free(paths[i]);
    }
    free(paths);
    return 0;
}
