// One writer per scene at a time: an exclusive lock taken before a scene file is
// loaded for a change and held until the change has been synchronised, so two
// overlapping changes of one scene (from two threads or two processes) both land
// instead of the later save silently dropping the earlier one.
#pragma once

#include "unique_fd.h"

#include <expected>
#include <string>
#include <system_error>

namespace scene {

// The lock file of a scene file: a hidden ".<name>.lock" beside it. The scene file
// itself cannot carry the lock, because every save renames a new inode over it.
[[nodiscard]] std::string scene_lock_path(const std::string& scene_path);

class SceneLock {
public:
    // Blocks until the caller holds the scene's lock. Each call opens the lock file
    // anew, so the flock belongs to a description of its own and excludes other
    // threads of this process as well as other processes. Readers take no lock:
    // saves replace the file atomically, so a reader always sees a whole scene.
    [[nodiscard]] static std::expected<SceneLock, std::error_code> acquire(
        const std::string& scene_path) noexcept;

    SceneLock(SceneLock&&) noexcept = default;
    SceneLock& operator=(SceneLock&&) noexcept = default;

    // Closing the descriptor releases the lock.
    ~SceneLock() = default;

private:
    explicit SceneLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace scene
