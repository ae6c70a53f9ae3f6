// The removal of one list-directory entry in a process of its own, so that a test can
// stop it at an exact call (the preloaded stop point) and change the tree meanwhile:
// removes the entry NAME of the directory DIR, its lines showing it as DIR/NAME; exits
// 0 when the entry is gone whole, 1 when anything stayed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "exectl_init_tree_removal.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR NAME\n", argv[0]);
        return 2;
    }
    const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const bool removed = exectl_init::remove_tree(dir, argv[2], std::string(argv[1]) + "/" + argv[2]);
    close(dir);
    return removed ? 0 : 1;
}
