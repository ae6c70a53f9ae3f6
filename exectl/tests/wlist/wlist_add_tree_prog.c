/* Adds a directory tree to the whitelist in a process of its own, so that a test can
 * read what the many-file add cost that process (its peak memory) once it ended.
 * Prints the add's result. */
#include <stdio.h>

#include "exectl_wlist.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    printf("%d\n", exectl_wlist_add_by_dir(argv[1]));
    return 0;
}
