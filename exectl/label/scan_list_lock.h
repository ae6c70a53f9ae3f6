// The names a kind of scan list owns in its directory, and the lock that serialises
// everyone who replaces or consumes the lists of one kind: the labelling library's
// writers and the boot-time service.
//
// A writer holds the lock from before it raises the kind's ".<stem>.incomplete" marker
// until the marker is lowered again, so two writers never interleave their renames and
// a reader holding it sees either the whole old set or the whole new one. The lock
// file ".<stem>.lock" is hidden, so it is never listed or removed as a list, and it is
// never removed itself: a lock on a file that a later caller could replace would lock
// nothing.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "scoped_fd.h"

namespace exectl {

inline constexpr std::string_view full_scan_list_stem = "scan_list";
inline constexpr std::string_view update_scan_list_stem = "scan_up_list";

inline std::string scan_list_marker_name(std::string_view stem)
{
    return "." + std::string(stem) + ".incomplete";
}

inline std::string scan_list_lock_name(std::string_view stem)
{
    return "." + std::string(stem) + ".lock";
}

// Takes an exclusive flock on the hidden file `name` of the directory open at `dir_fd`,
// waiting while another process holds it. The file is created (mode 0600, so only its
// owner can open it and so lock it) when missing, never through a link planted at its
// name. The returned descriptor holds the lock until it is closed; an empty one (errno
// set) when the lock could not be taken.
inline scoped_fd lock_file_at(int dir_fd, const char *name)
{
    scoped_fd lock(::openat(dir_fd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock)
        return lock;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            lock.reset();
            return lock;
        }
    }
    return lock;
}

// The exclusive lock of the lists named `stem` in the directory open at `dir_fd`.
inline scoped_fd lock_scan_lists(int dir_fd, std::string_view stem)
{
    return lock_file_at(dir_fd, scan_list_lock_name(stem).c_str());
}

}  // namespace exectl
