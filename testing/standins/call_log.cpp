#include "call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvo_standin {

namespace {
constexpr const char* kDirectory = "/run/tarvo-standins/";
}

void record_call(const std::string& line) {
    std::string path = std::string(kDirectory) + "calls.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write per line with O_APPEND keeps lines of concurrent callers whole.
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

int result_for(const char* name) {
    std::string path = std::string(kDirectory) + name + ".result";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    int value = 0;
    // A result file without a leading integer also yields 0.
    if (std::fscanf(file, "%d", &value) != 1) value = 0;
    std::fclose(file);
    return value;
}

}  // namespace tarvo_standin
