#include "sandbox_guard.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace tarvo_test {

std::string sandbox_problem() {
    const char* flag = std::getenv("TARVO_SANDBOX");
    if (flag == nullptr || std::strcmp(flag, "1") != 0) return "TARVO_SANDBOX is not set";
    struct stat own{};
    struct stat init{};
    if (::stat("/proc/self/ns/mnt", &own) != 0) return "cannot read own mount namespace";
    // PID 1 of the host keeps the host's namespace; if ours matches, we are not isolated.
    if (::stat("/proc/1/ns/mnt", &init) == 0 && own.st_ino == init.st_ino)
        return "the mount namespace is the host's";
    struct stat marker{};
    if (::stat("/run/tarvo-sandbox", &marker) != 0) return "the sandbox marker /run/tarvo-sandbox is missing";
    return {};
}

}  // namespace tarvo_test
