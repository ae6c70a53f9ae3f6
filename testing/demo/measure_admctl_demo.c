/* Demonstration client of the static-measurement and administrator-control scene
 * libraries, in plain C against their public headers. It runs as
 * /usr/sbin/tarvo-daemon: the administrator-control library refuses any other
 * program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvo_scene/admctl.h"
#include "tarvo_scene/static_measure.h"

/* Builds an AddonInfo with every field zeroed and the given sync value. The scene name is copied
   and truncated one byte short, so the zero terminator left by memset always survives. */
static AddonInfo addon(const char *scene, uint32_t sync) {
    AddonInfo info;
    memset(&info, 0, sizeof info);
    strncpy(info.scene, scene, sizeof info.scene - 1);
    info.sync = sync;
    return info;
}

/* Prints a list returned by a library call, then frees each string and the array itself, so the
   caller owns them. A null array prints a count of 0 whatever count holds. */
static void print_list(const char *what, char **values, int count) {
    printf("%s (%d):\n", what, values ? count : 0);
    for (int i = 0; values && i < count; ++i) {
        printf("  %s\n", values[i]);
        free(values[i]);
    }
    free(values);
}

int main(void) {
    /* Measurement calls use scene "obx_defender", while the administrator-control calls below use
       "obx_defender_admctl". */
    const AddonInfo measure = addon("obx_defender", 0);
    printf("add checkpoint 1 (read): %d\n", tarvo_scene_static_measure_add_by_checkpoint(1, measure));
    printf("add checkpoint 3 (exec) again: %d (already there)\n",
           tarvo_scene_static_measure_add_by_checkpoint(3, measure));
    printf("add measured file /usr/bin/passwd: %d\n",
           tarvo_scene_static_measure_add_by_path("/usr/bin/passwd", measure));
    printf("add a path holding a double quote: %d (refused)\n",
           tarvo_scene_static_measure_add_by_path("/usr/bin/\"x", measure));
    /* count is an output of each getter and is reused, so it is read only after the call that
       filled it. */
    int count = 0;
    char **values = tarvo_scene_static_measure_get_policy_for_checkpoint(&count, measure);
    print_list("checkpoints", values, count);
    values = tarvo_scene_static_measure_get_policy_for_path(&count, measure);
    print_list("measured files", values, count);

    /* A separate AddonInfo carries the administrator-control scene name for the calls that follow. */
    const AddonInfo admin = addon("obx_defender_admctl", 0);
    printf("add /usr/sbin/semanage for the security administrator only: %d\n",
           tarvo_scene_admctl_add_path_for_user(1, "/usr/sbin/semanage", admin));
    printf("deny /usr/bin/nc to all users: %d\n",
           tarvo_scene_admctl_add_path_for_deny_all_user("/usr/bin/nc", admin));
    /* User id 4 is passed on purpose so the library's rejection code is printed. */
    printf("user 4: %d (invalid user id)\n", tarvo_scene_admctl_add_path_for_user(4, "/usr/bin/x", admin));
    values = tarvo_scene_admctl_get_user_policy(1, &count, admin);
    print_list("security administrator only", values, count);
    printf("administrator control status: %d\n", tarvo_scene_admctl_get_status(admin));
    return 0;
}
