// Per-scene writer lock (see scene_lock.h).
#include "scene_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace scene {

std::string scene_lock_path(const std::string& scene_path) {
    auto slash = scene_path.rfind('/');
    if (slash == std::string::npos) return "." + scene_path + ".lock";
    return scene_path.substr(0, slash + 1) + "." + scene_path.substr(slash + 1) + ".lock";
}

namespace {

std::unexpected<std::error_code> os_failure(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

// The lock file of a read-only directory, opened for reading only. O_NONBLOCK: a
// FIFO planted there must not hang the open; a flock waits all the same.
std::expected<UniqueFd, std::error_code> open_read_only_lock(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // No lock file and no way to make one: nothing can be saved here either.
        if (errno == ENOENT) return UniqueFd();
        return os_failure(errno);
    }
    // A directory opens read-only where it could not be opened for writing.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_failure(errno);
    if (S_ISDIR(status.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(status.st_mode)) return os_failure(EINVAL);
    return fd;
}

}  // namespace

std::expected<SceneLock, std::error_code> SceneLock::acquire(const std::string& scene_path) noexcept {
    try {
        std::string path = scene_lock_path(scene_path);
        // O_NOFOLLOW: a link planted under the lock's name is refused, not followed.
        // O_RDWR: a directory planted there cannot be opened either.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno != EROFS) return os_failure(errno);
            auto read_only = open_read_only_lock(path);
            if (!read_only) return std::unexpected(read_only.error());
            fd = std::move(*read_only);
            if (!fd) return SceneLock(UniqueFd());
        }
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return os_failure(errno);
        }
        return SceneLock(std::move(fd));
    } catch (const std::bad_alloc&) {
        return os_failure(ENOMEM);
    }
}

Result<SceneLock> lock_scene(const std::string& scene_path) {
    auto lock = SceneLock::acquire(scene_path);
    if (lock) return std::move(*lock);
    int error = lock.error().value();
    if (error == ENOENT) return std::unexpected(Error::from(SceneError::LoadJsonFailed{scene_path, os_error_text(error)}));
    return std::unexpected(Error::from(SceneError::WriteJsonFailed{scene_path, os_error_text(error)}));
}

}  // namespace scene
