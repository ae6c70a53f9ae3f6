// One writer per scene at a time: an exclusive lock taken before a scene file is
// loaded for a change and held until the change has been synchronised, so two
// overlapping changes of one scene (from two threads or two processes) both land
// instead of the later save silently dropping the earlier one.
//
// Contract for every program that writes a scene file or its policy text (the scene
// libraries through change_scene, the scene policy tool around its re-rendering):
// - take the lock with lock_scene before reading the scene file for a change, hold
//   the SceneLock until the policy text is written and synchronised, then let it go;
// - when the lock cannot be taken, write nothing: an unlocked write could silently
//   undo a concurrent writer's change that has already been reported as done;
// - hold one scene's lock at a time, and take no other lock while holding it.
// Readers take no lock: saves replace files atomically, so a reader sees a whole scene.
//
// A read-only scene directory takes no save, but what only reads the scene under the
// lock (the tool's re-rendering, an edit refused before its save) must work there as
// anywhere else: the lock file is then locked through a read-only descriptor when it
// exists (flock needs no write access, so a writer elsewhere is still excluded), and
// the lock holds nothing when it does not (nobody can save on that file system).
#pragma once

#include "error.h"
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
    // threads of this process as well as other processes. Fails, holding nothing,
    // when the lock file cannot be opened: a link or a directory planted under its
    // name is refused (ELOOP, EISDIR), never followed or locked instead. On a
    // read-only file system see above.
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

// SceneLock::acquire with the failure as a scene error about `scene_path`: a missing
// directory fails as loading the scene would (LoadJsonFailed, C code -100), anything
// else as a write of the scene file (WriteJsonFailed, -8).
[[nodiscard]] Result<SceneLock> lock_scene(const std::string& scene_path);

}  // namespace scene
