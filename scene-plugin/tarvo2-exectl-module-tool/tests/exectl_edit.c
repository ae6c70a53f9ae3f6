/* Test helper: edits the execution-control scene through libtarvo_scene_exectl, as
 * the security daemon does (it must run as /usr/sbin/tarvo-daemon). Adds each path
 * to the permissive file list, then turns the script control on with notice;
 * every call uses the given sync mode. Exits 1 when any call fails.
 * Usage: tarvo-daemon SYNC PATH... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvo_scene/exectl.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SYNC PATH...\n", argv[0]);
        return 2;
    }
    AddonInfo addon;
    memset(&addon, 0, sizeof addon);
    strncpy(addon.scene, "obx_defender", sizeof addon.scene - 1);
    addon.sync = (uint32_t)strtoul(argv[1], NULL, 10);

    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        int code = tarvo_scene_exectl_add_file_in_permissive(argv[i], addon);
        if (code != 0) {
            fprintf(stderr, "add %s: %d\n", argv[i], code);
            failed = 1;
        }
    }
    int code = tarvo_scene_exectl_set_scripts_status(3, addon);
    if (code != 0) {
        fprintf(stderr, "set scripts status: %d\n", code);
        failed = 1;
    }
    return failed;
}
