/* Demonstration client of the labelling library, in plain C: leaves a full or an
 * update scan list for the boot-time whitelist service (only while the execution-
 * control flag is on). */
#include <stdio.h>
#include <string.h>

#include "exectl_xattr.h"

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "full") != 0 && strcmp(argv[1], "update") != 0)) {
        fprintf(stderr, "usage: %s full|update FILE...\n", argv[0]);
        return 2;
    }
    size_t count = (size_t)(argc - 2);
    int result = strcmp(argv[1], "full") == 0 ? exectl_save_scanlist(NULL, argv + 2, count)
                                              : exectl_save_scanlist_for_update(NULL, argv + 2, count);
    printf("%s scan list of %zu paths: %d\n", argv[1], count, result);
    return result == 0 ? 0 : 1;
}
