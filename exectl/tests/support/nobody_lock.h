// Lock files as another user meets them: one it can open (a root file made under umask
// 022, or its own), a process of user nobody that holds a shared flock on what it can
// open, and what a lock file is once only root may open it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nobody_process.h"

namespace exectl_test {

enum class loose_owner { root_readable, nobody };

inline void PrintTo(loose_owner owner, std::ostream *out)
{
    *out << (owner == loose_owner::nobody ? "OfNobody" : "ReadableByAll");
}

// An empty file at `path` that user nobody can open: root's with mode 0644, or
// nobody's own with mode 0600.
inline void make_loose_lock_file(const std::filesystem::path &path, loose_owner owner)
{
    std::filesystem::remove(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    const bool made = owner == loose_owner::nobody ? fchown(fd, nobody_user().pw_uid, nobody_user().pw_gid) == 0
                                                   : fchmod(fd, 0644) == 0;
    close(fd);
    if (!made)
        throw std::runtime_error("cannot hand " + path.string() + " over");
}

// The owner, type and permission bits of the entry at `path` ("0 file 0600" once only
// root can open it), or "missing".
inline std::string owner_type_and_mode(const std::filesystem::path &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::to_string(st.st_uid) + (S_ISREG(st.st_mode) ? " file " : " other ") + mode;
}

// True when another process holds a flock on the file at `path`.
inline bool locked_by_another_process(const std::filesystem::path &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        close(fd);
    return held;
}

// A process of user nobody holding a shared flock on each of `paths` that it can open,
// stopped there until it is let go (killed) or its owner goes.
class nobody_lock_holder {
public:
    explicit nobody_lock_holder(const std::vector<std::filesystem::path> &paths)
        : process_([&paths] {
              for (const std::filesystem::path &path : paths) {
                  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd >= 0 && flock(fd, LOCK_SH) != 0)
                      return false;
              }
              return true;
          })
    {
    }

    // True when it took its locks and stopped.
    bool holding() const { return process_.holding(); }
    void let_go() { process_.let_go(); }

private:
    nobody_process process_;
};

}  // namespace exectl_test
