// The names a kind of scan list owns in its directory, and the lock that serialises
// everyone who replaces or consumes the lists of one kind: the labelling library's
// writers and the boot-time service.
//
// A writer holds the lock from before it raises the kind's ".<stem>.incomplete" marker
// until the marker is lowered again, so two writers never interleave their renames and
// a reader holding it sees either the whole old set or the whole new one. The lock
// file ".<stem>.lock" is hidden, so it is never listed or removed as a list. It is
// never removed itself, and replaced only when another user could open it (see
// lock_file_at): whoever takes a lock checks that the name still holds the file it
// locked, so a replaced file locks nothing any more.
#pragma once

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

struct file_lock {
    scoped_fd fd;           // holds the lock until closed; empty (errno set) when it was not taken
    bool replaced = false;  // the name held a file another user could open: it was replaced
};

// Takes an exclusive flock on the hidden file `name` of the directory open at `dir_fd`,
// waiting while another caller holds it. What it guarantees:
// - the locked file is a regular file of the caller's effective user with no group or
//   other permission bits, so no other user can open it and hold the lock off;
// - when the call returns, the name holds the locked file, so two callers that each
//   replace a file at once still exclude each other;
// - a missing file is created (mode 0600); a regular file that is looser, or another
//   user's, is replaced (`replaced` tells the caller, to log it), never changed in place;
// - anything else at the name (a link, a directory, a fifo, a socket, a device) fails
//   the call, seen before it is opened and never followed or waited on: ELOOP for a
//   link, EISDIR for a directory, ENXIO for the others;
// - a name that keeps changing under it fails the call with EAGAIN after many rounds.
file_lock lock_file_at(int dir_fd, const char *name);

// The exclusive lock of the lists named `stem` in the directory open at `dir_fd`.
inline file_lock lock_scan_lists(int dir_fd, std::string_view stem)
{
    return lock_file_at(dir_fd, scan_list_lock_name(stem).c_str());
}

}  // namespace exectl
