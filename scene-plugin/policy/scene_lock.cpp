// Per-scene writer lock (see scene_lock.h).
#include "scene_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace scene {

std::string scene_lock_path(const std::string& scene_path) {
    auto slash = scene_path.rfind('/');
    if (slash == std::string::npos) return "." + scene_path + ".lock";
    return scene_path.substr(0, slash + 1) + "." + scene_path.substr(slash + 1) + ".lock";
}

std::expected<SceneLock, std::error_code> SceneLock::acquire(const std::string& scene_path) noexcept {
    try {
        std::string path = scene_lock_path(scene_path);
        // O_NOFOLLOW: a link planted under the lock's name is refused, not followed.
        // O_RDWR: a directory planted there cannot be opened either.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        return SceneLock(std::move(fd));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::error_code(ENOMEM, std::generic_category()));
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
