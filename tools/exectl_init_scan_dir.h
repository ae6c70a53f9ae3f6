// The list directory "/etc/zrexectl/tmp" as the boot-time service works on it: the two
// kinds of scan list, what a listing shows, the kinds' markers and locks, the
// service's own lock, and the identity of an entry, by which the clean-up removes
// exactly what a run read.
//
// A device and inode number alone is no identity: ext4, like most disk file systems,
// hands a freed inode number to the next file it creates, so a list written after a
// consumed one was removed (or replaced) may carry its number. Nor may the identity
// move when only what is said about the content does: an extended attribute (a
// relabelling pass), a mode, an owner, a flag such as "immutable", a hard link made or
// removed all move the change time, and a consumed list taken for a new one is read
// again (a full list then rebuilds the whitelist from stale lines). So the identity
// holds what a new file cannot share with the old one and a metadata change leaves
// alone: the inode's generation where the file system tells one, its birth time where
// the file system gives one, its modification time in nanoseconds, its size and its
// file type; never its change time.
//
// An overlay whose upper layer is ext4 tells no generation, hands inode numbers out
// again at once and takes its times from the clock tick (a few milliseconds), so two
// files born and written in one tick are not told apart there. The clean-up queries an
// entry's times just before it removes it, and a kernel with fine-grained timestamps
// on demand then stamps that removal past the tick, so a file created after it is born
// later than the one removed. A list of an overlay's lower layer is given a new birth
// time when a metadata change copies it up: it then stays, and is read as new.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_fd.h"

// A kind of scan list: full lists or update lists.
struct ScanKind {
    std::string_view stem;  // base name of the lists, of the marker and of the lock
    const char *pattern;    // what a listing of the kind matches
};

struct entry_identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t generation = 0;  // 0 where the file system tells none
    std::int64_t birth_seconds = 0;  // both 0 where the file system gives no birth time
    std::uint32_t birth_nanoseconds = 0;
    std::int64_t modification_seconds = 0;
    std::uint32_t modification_nanoseconds = 0;
    std::int64_t size = 0;
    std::uint32_t type = 0;  // the mode's S_IFMT bits, never its permission bits
    bool operator==(const entry_identity &) const = default;
};

// A directory entry by name and by the identity that the entry itself (not what a link
// names) had when it was read.
struct ScanEntry {
    std::string name;
    entry_identity identity;
};

namespace exectl_init {

inline constexpr const char *scan_dir = "/etc/zrexectl/tmp";

extern const ScanKind full_kind;
extern const ScanKind update_kind;

// Where the paths a run could not measure wait for the next start: an update list by
// its name, which no writer of lists ever replaces or removes (they own the stem and
// the stem with '_' and a number).
inline constexpr const char *unmeasured_list_name = "scan_up_list.unmeasured";

// The most entries one run consumes, lists and other entries together: what bounds the
// record of a run's clean-up.
inline constexpr std::size_t max_consumed_entries = 4096;

std::string in_scan_dir(std::string_view name);

// The kind whose pattern `name` matches, or null.
const ScanKind *kind_of(const std::string &name);

// The directory's entries as a listing shows them, unsorted: regular files and links
// to them (with `directories`, also directories and links to them), no hidden entries,
// no broken links, no special files; with a pattern, only the names it matches. Names
// are kept as bytes, so whatever is listed can be opened, recorded and removed.
std::vector<std::string> list_entries(int dir_fd, const char *pattern, bool directories);

// The directory's hidden entries (names beginning with a dot but "." and ".."), of any
// type: locks, markers, the service's record and temporaries.
std::vector<std::string> hidden_entries(int dir_fd);

// True when the kind's hidden marker says a writer is (or was, when it crashed)
// replacing its lists.
bool kind_marked(int dir_fd, const ScanKind &kind);

// The kind's lock, under which no writer is between its renames (see
// scan_list_lock.h). A lock file that another user could open is replaced first, after
// a system-log warning. Empty (errno set) when it cannot be taken.
exectl::scoped_fd try_lock_kind(int dir_fd, const ScanKind &kind);

// The kind's lock as try_lock_kind takes it; empty, after a system-log line, when it
// cannot be taken.
exectl::scoped_fd lock_kind(int dir_fd, const ScanKind &kind);

// The lock that lets one service run at a time: a hidden file only root can open, so no
// other user can take it and hold the boot scan off (one that another user could open
// is replaced, after a system-log warning). Empty, after a system-log line, when it
// cannot be taken.
exectl::scoped_fd lock_service(int dir_fd);

// The identity of the entry `name` itself (a link is not followed), its numbers taken
// through the descriptor that a file or directory is opened with for its generation.
// False with errno set when it cannot be taken (ENOENT: no such entry), also when that
// open, or the reading of a generation the file system keeps, fails for any other
// reason.
bool identity_at(int dir_fd, const char *name, entry_identity &identity);

// Removes each entry while its name still holds the entry's identity, each kind's lists
// under that kind's lock, so no writer is between its renames meanwhile; a name that
// now holds another entry is not this run's to remove: it stays, after a LOG_NOTICE
// line, to be read as new. Never follows a link, never leaves the directory's file
// system. Returns the entries that stay although they are still the run's own, each
// after a system-log line: removed as far as they could be.
std::vector<ScanEntry> remove_consumed(int dir_fd, const std::vector<ScanEntry> &entries);

}  // namespace exectl_init
