// A scan-list writer in a process of its own, so a test can stop it at an exact call
// (the preloaded stop point) while another writer runs: saves a full list of `count`
// paths "<prefix>/<i>" and exits 0 when the call returned 0, else 1 after the errno on
// standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exectl_xattr.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PREFIX COUNT\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    std::vector<std::string> paths;
    for (unsigned long i = 0; i < count; ++i)
        paths.push_back(prefix + "/" + std::to_string(i));
    std::vector<char *> pointers;
    for (std::string &path : paths)
        pointers.push_back(path.data());
    if (exectl_save_scanlist(nullptr, pointers.data(), pointers.size()) != 0) {
        std::fprintf(stderr, "exectl_save_scanlist: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
