// Measures one file in a process of its own, for the tests that set up the digest
// engine (OPENSSL_CONF) before anything in the process starts it: prints
// "<result> <errno> <sm3 usable>", the errno 0 after a success.
#include <cerrno>
#include <cstdio>

#include "measure.h"
#include "sm3.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const bool usable = exectl::sm3_usable();
    exectl::measurement measured;
    errno = 0;
    const int result = exectl::measure_file(argv[1], exectl::measure_mode::admissible, measured);
    std::printf("%d %d %d\n", result, result == 0 ? 0 : errno, usable ? 1 : 0);
    return 0;
}
