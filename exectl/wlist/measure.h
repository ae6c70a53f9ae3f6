// Measuring a file and labelling exactly the bytes that were measured: the one owner
// of "measure, then label" for the whitelist operations, the label restore, the
// boot-time service and the check program.
//
// A label says "these bytes were measured": it holds the modification time the file
// had when its digest was taken. So a file is opened once, without following links
// and without blocking, its type and digest are taken through that one descriptor,
// and its identity (device, inode, size, mtime) is recorded before and checked after.
// The label is written only while the file still has that identity, through the same
// descriptor (or, when the caller could not keep it open, a fresh one checked against
// the same identity), and it carries the measured mtime, never a newer one. Content
// swapped in after the measurement therefore never reads as verified.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>

#include "exectl_wlist_types.h"
#include "scoped_fd.h"
#include "sm3.h"

namespace exectl {

// The file types that may enter the whitelist.
inline bool admissible_type(int ftype) { return ftype >= EXECTL_FTYPE_EXEC && ftype <= EXECTL_FTYPE_KO; }

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime {};

    static file_identity of(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
    bool same_file(const struct stat &st) const { return st.st_dev == device && st.st_ino == inode; }
    bool unchanged(const struct stat &st) const {
        return same_file(st) && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
               st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
};

enum class measure_mode {
    digest,               // the digest alone (the label restore)
    admissible,           // type, and the digest only of types 1 to 4 (else EINVAL)
    classify_and_digest,  // type and digest whatever the type
};

struct measurement {
    // The file-type code; also set when the call fails on a link (6) or on anything
    // that is not a regular file (-1). 0 when not classified.
    int ftype = 0;
    char hash[sm3_hex_size + 1]{};  // empty unless digested
    file_identity identity;
    scoped_fd fd;  // the descriptor measured through, for label_measured
};

// Measures `path` (its last component is never followed) into `out`. 0, or -1 with
// errno
// - EISDIR for a directory, EINVAL for anything else that is not a regular file
//   (nothing but a regular file is ever opened) and, in admissible mode, for a type
//   that may not be whitelisted (an xz file whose content is corrupt, unsupported,
//   unpacks past the classifier's limit or asks for more decoder memory than it
//   grants included);
// - EAGAIN when the file changed while it was measured;
// - ENOTSUP when the digest engine cannot compute SM3 (see sm3_digest_fd);
// - else the errno of the failing call: a read of the file (EIO), and in admissible
//   mode also memory, descriptors or room in /tmp for an xz file's unpacked content
//   running out (ENOMEM, EMFILE, ENFILE, ENOSPC).
int measure_file(const char *path, measure_mode mode, measurement &out);

// For the errno of a failed measure_file: true when the file is no candidate for the
// whitelist (it does not exist, or it is not of a type that may be whitelisted), false
// when it may well be one but could not be measured (it changed meanwhile, a read
// failed, memory or descriptors ran out, the digest engine failed). A run that must
// not lose rows treats only the first kind as settled.
inline bool measure_error_settles_file(int error)
{
    switch (error) {
    case ENOENT:        // gone
    case ENOTDIR:       // a component is not a directory: no such path
    case ENAMETOOLONG:  // no such path can exist
    case ELOOP:         // a component is a link loop: no such path
    case EISDIR:        // a directory
    case EINVAL:        // not a regular file, or a type that may not be whitelisted
        return true;
    default:
        return false;
    }
}

// Writes the label of a measured file: its measured mtime, only while the file still
// has the measured identity (else -1 with ESTALE). Through `measured.fd` when it is
// still open, else through a new descriptor of `path` (not following a link). 0, or -1
// with errno; prints nothing.
int label_measured(const char *path, const measurement &measured);

}  // namespace exectl
