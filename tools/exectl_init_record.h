// The boot-time service's record of what a run consumed: the names and identities of
// the list-directory entries its clean-up removes, made durable before the first
// removal and dropped after the last, so that a start after a crash in between
// finishes exactly that removal (see exectl_init_proc.h).
//
// On disk, in the list directory: ".exectl-init.consumed", a header entry naming the
// format ("exectl-init consumed 2") and a NUL, then one entry after the other, each
// "<device> <inode> <generation> <birth seconds> <birth nanoseconds> <modification
// seconds> <modification nanoseconds> <size> <file type> <name>" and a NUL, the numbers
// in decimal, so a name may hold any byte but '/' and NUL. A record without that exact
// header (one of an earlier format, whose identities held the change time) is
// malformed whatever its entries say. It is written under ".exectl-init.consumed.new"
// and renamed into place. Both names are hidden, so no listing ever shows them as
// lists. A run consumes at most max_consumed_entries entries, so a longer record was
// not written by this service.
#pragma once

#include <vector>

#include "exectl_init_scan_dir.h"

namespace exectl_init {

inline constexpr const char *record_name = ".exectl-init.consumed";
inline constexpr const char *record_temp_name = ".exectl-init.consumed.new";

enum class record_state {
    absent,      // no record: no clean-up was cut short
    read,        // the entries are filled in
    malformed,   // not a record this service wrote: to be removed, and nothing it names
    unreadable,  // errno set; the record may be sound, so it must stay
};

// Reads the record of the directory open at `dir_fd` as hostile input: it is read only
// if it is a regular file (never through a link), and `read` only if it starts with the
// header, every entry is well formed and names a single, visible entry of the directory
// that can exist (no '/', no hidden name, so never "." or "..", at most NAME_MAX
// bytes), and if it holds no more entries than a run consumes.
record_state read_record(int dir_fd, std::vector<ScanEntry> &entries);

// Puts the record in place durably: written and synced under the temporary name
// (created exclusively, never through a link), renamed, the directory synced. False
// with errno set on failure: then no temporary is left, and no record either unless
// only the directory's sync failed (the record may then not survive a crash).
bool write_record(int dir_fd, const std::vector<ScanEntry> &entries);

// Removes the record durably, once every removal it records is durable. False with
// errno set on failure.
bool drop_record(int dir_fd);

}  // namespace exectl_init
