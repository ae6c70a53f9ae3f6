// The caller check: the scene libraries work only inside the security daemon.
#pragma once

#include "error.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace scene {

// True when the current process runs "/sbin/tarvo-daemon" or "/usr/sbin/tarvo-daemon".
// Any other program path is logged at warning level; a process whose path cannot be
// found fails silently. Never throws.
[[nodiscard]] bool check_caller() noexcept;

// The framework's path for the process, else the "/proc/<pid>/exe" target; for a
// shell or interpreter the script (second command-line word) when there is one.
[[nodiscard]] Result<std::string> program_path_of_pid(pid_t pid);

// Content of "/proc/<pid>/attr/vext/path" (untrimmed, may be empty); none when the
// file is missing or unreadable (the latter is logged).
[[nodiscard]] std::optional<std::string> program_path_from_vext_attr(pid_t pid);

// Second non-empty word of "/proc/<pid>/cmdline", or "" (an unreadable file is logged).
[[nodiscard]] std::string program_path_from_cmdline(pid_t pid);

}  // namespace scene
