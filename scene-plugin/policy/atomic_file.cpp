// Crash-safe whole-file replacement (see atomic_file.h).
#include "atomic_file.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace scene {

namespace {

std::unexpected<std::error_code> os_failure(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

// Six characters that make the temporary name hard to predict; when the kernel
// has no randomness to give yet, the clock and process id still make collisions
// unlikely, and O_EXCL turns any collision into a retry.
std::string random_suffix() {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 6> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                                  (static_cast<unsigned long long>(::getpid()) << 20) ^
                                  reinterpret_cast<std::uintptr_t>(&now);
        for (auto& byte : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes) suffix += alphabet[byte % alphabet.size()];
    return suffix;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file the bytes must end up in: the target of a symbolic link, else `path`.
std::expected<std::string, std::error_code> resolve_target(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os_failure(errno);
    return std::string(resolved.get());
}

std::expected<void, std::error_code> replace(const std::string& path, std::string_view content) {
    auto target = resolve_target(path);
    if (!target) return std::unexpected(target.error());

    std::string directory = ".";
    std::string name = *target;
    if (auto slash = target->rfind('/'); slash != std::string::npos) {
        directory = slash == 0 ? "/" : target->substr(0, slash);
        name = target->substr(slash + 1);
    }
    if (name.empty() || name == "." || name == "..") return os_failure(EISDIR);

    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return os_failure(errno);

    struct stat old {};
    bool replacing = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing && errno != ENOENT) return os_failure(errno);

    // Keep the temporary name within NAME_MAX whatever the target's length.
    std::string stem = "." + name.substr(0, 200) + ".";
    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = stem + random_suffix();
        // A file that replaces another starts private and takes the old mode below;
        // a new one is created like any ordinary file, through the umask.
        file.reset(::openat(dir.get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            replacing ? 0600 : 0666));
        if (!file && errno != EEXIST) return os_failure(errno);
    }
    if (!file) return os_failure(EEXIST);

    auto fail = [&](int error) {
        file.reset();
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return os_failure(error);
    };

    if (replacing) {
        struct stat fresh {};
        if (::fstat(file.get(), &fresh) != 0) return fail(errno);
        if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
            ::fchown(file.get(), old.st_uid, old.st_gid) != 0)
            return fail(errno);
        if (::fchmod(file.get(), old.st_mode & 07777) != 0) return fail(errno);
    }
    if (!write_all(file.get(), content)) return fail(errno);
    if (::fsync(file.get()) != 0) return fail(errno);
    if (::close(file.release()) != 0) return fail(errno);

    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) return fail(errno);

    // Makes the rename itself durable. The new content is already in place, so a
    // failure here is no reason to report the replacement as failed.
    ::fsync(dir.get());
    return {};
}

}  // namespace

std::expected<void, std::error_code> replace_file_atomically(const std::string& path,
                                                             std::string_view content) noexcept {
    try {
        return replace(path, content);
    } catch (const std::bad_alloc&) {
        return os_failure(ENOMEM);
    }
}

}  // namespace scene
