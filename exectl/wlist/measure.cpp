// Measuring a file through one descriptor and labelling what was measured (see
// measure.h for the invariant).
#include "measure.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "exectl_xattr.h"
#include "file_type_internal.h"
#include "label_format.h"

namespace exectl {
namespace {

// Never blocking (a FIFO swapped in after the lstat), never following a link.
constexpr int measure_open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

int measure_file(const char *path, measure_mode mode, measurement &out) {
    out = measurement{};
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Only regular files are ever opened: opening a device can have effects of its own.
    struct stat seen {};
    if (lstat(path, &seen) != 0)
        return -1;
    if (!S_ISREG(seen.st_mode)) {
        out.ftype = S_ISLNK(seen.st_mode) ? EXECTL_FTYPE_LINK : -1;
        errno = S_ISDIR(seen.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    scoped_fd fd(open(path, measure_open_flags));
    if (!fd)
        return -1;
    struct stat before {};
    if (fstat(fd.get(), &before) != 0)
        return -1;
    if (!S_ISREG(before.st_mode) || !file_identity::of(seen).same_file(before)) {
        errno = EAGAIN;
        return -1;
    }
    const file_identity identity = file_identity::of(before);

    if (mode != measure_mode::digest) {
        const classification found = classify_regular_fd(fd.get(), before.st_size, path, unpacked_copy::unnamed);
        out.ftype = found.ftype;
        if (mode == measure_mode::admissible) {
            // A type found with too little to look at (a read failed, /tmp had no room
            // for the unpacked content) says nothing of the file: it may well be
            // admissible, and EINVAL would settle it as not.
            if (found.error != 0) {
                errno = found.error;
                return -1;
            }
            if (!admissible_type(out.ftype)) {
                errno = EINVAL;
                return -1;
            }
        }
    }
    if (!sm3_digest_fd(fd.get(), before.st_size, out.hash)) {
        out.hash[0] = '\0';
        return -1;
    }
    // Type and digest describe the same bytes only if the file kept its identity.
    struct stat after {};
    if (fstat(fd.get(), &after) != 0)
        return -1;
    if (!identity.unchanged(after)) {
        out.hash[0] = '\0';
        errno = EAGAIN;
        return -1;
    }
    out.identity = identity;
    out.fd = std::move(fd);
    return 0;
}

int label_measured(const char *path, const measurement &measured) {
    const file_identity &identity = measured.identity;
    // The path must still name the measured file, unchanged: a file renamed over it
    // would otherwise go unlabelled while the measured one, no longer at that name,
    // got the label.
    struct stat named {};
    if (lstat(path, &named) != 0)
        return -1;
    if (!identity.unchanged(named)) {
        errno = ESTALE;
        return -1;
    }
    scoped_fd reopened;
    int fd = measured.fd.get();
    if (fd < 0) {
        reopened.reset(open(path, measure_open_flags));
        if (!reopened)
            return -1;
        fd = reopened.get();
    }
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return -1;
    if (!identity.unchanged(now)) {
        errno = ESTALE;
        return -1;
    }
    const label_bytes label = encode_label(identity.mtime);
    return fsetxattr(fd, EXECTL_XATTR_NAME, label.data(), label.size(), 0) == 0 ? 0 : -1;
}

}  // namespace exectl
