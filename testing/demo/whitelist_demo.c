/* Demonstration client of the whitelist and labelling libraries, in plain C: admits
 * files to the whitelist (which labels them), then reads the labels back. */
#include <stdio.h>
#include <stdlib.h>

#include "exectl_wlist.h"
#include "exectl_xattr.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        printf("whitelist add %s: %d\n", argv[i], exectl_wlist_add(argv[i]));
        char *label = NULL;
        int length = exectl_xattr_get(argv[i], &label);
        printf("  label: %s (%d)\n", label ? label : "-", length);
        free(label);
        char *hash = exectl_wlist_get_hash_by_path(argv[i]);
        printf("  sm3: %s\n", hash ? hash : "-");
        free(hash);
    }
    return 0;
}
