// The caller check: which program the current process runs, as the kernel framework
// (or, failing it, /proc) tells it.
//
// Nothing is cached: a process may exec, and the answer must be that of this call.
#include "caller.h"

#include "log.h"
#include "utf8.h"
#include "whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace scene {
namespace {

// Interpreters whose own path says nothing: the script they run is the program.
constexpr std::array<std::string_view, 12> interpreters{
    "/bin/sh",      "/bin/zsh",      "/bin/bash",      "/bin/dash",        "/bin/tmux",           "/usr/bin/sh",
    "/usr/bin/zsh", "/usr/bin/bash", "/usr/bin/dash",  "/usr/bin/tmux",    "/usr/bin/python3",    "/usr/bin/python3.11"};

constexpr std::array<std::string_view, 2> daemon_paths{"/sbin/tarvo-daemon", "/usr/sbin/tarvo-daemon"};

std::expected<std::string, int> read_link(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        // Possibly truncated: retry with room to spare.
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::optional<std::string> program_path_from_vext_attr(pid_t pid) {
    std::string path = fmt::format("/proc/{}/attr/vext/path", pid);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    auto content = read_whole_file(path);
    if (!content) {
        log_message(LogLevel::Error, "get program path from vext path failed: " + os_error_text(content.error().value()));
        return std::nullopt;
    }
    return to_utf8_lossy(*content);
}

std::string program_path_from_cmdline(pid_t pid) {
    auto content = read_whole_file(fmt::format("/proc/{}/cmdline", pid));
    if (!content) {
        log_message(LogLevel::Error, "get program path from cmdline failed: " + os_error_text(content.error().value()));
        return {};
    }
    // Empty pieces (doubled or trailing NULs) are not words; options are words.
    std::string_view rest = *content;
    int index = 0;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (word.empty()) continue;
        if (++index == 2) return to_utf8_lossy(word);
    }
    return {};
}

Result<std::string> program_path_of_pid(pid_t pid) {
    std::string candidate;
    if (auto attr = program_path_from_vext_attr(pid); attr && !attr->empty()) {
        candidate = std::move(*attr);
    } else {
        auto target = read_link(fmt::format("/proc/{}/exe", pid));
        if (!target) return std::unexpected(Error::io(target.error()).context("error when get exe path by pid"));
        candidate = to_utf8_lossy(*target);
    }
    for (std::string_view interpreter : interpreters) {
        if (candidate != interpreter) continue;
        if (std::string script = program_path_from_cmdline(pid); !script.empty()) return script;
        break;
    }
    return candidate;
}

bool check_caller() noexcept {
    try {
        auto path = program_path_of_pid(::getpid());
        if (!path) return false;
        for (std::string_view daemon : daemon_paths)
            if (*path == daemon) return true;
        log_message(LogLevel::Warning, "caller auth failed: " + *path);
        return false;
    } catch (...) {
        // Out of memory: refusing is the only safe answer.
        return false;
    }
}

}  // namespace scene
