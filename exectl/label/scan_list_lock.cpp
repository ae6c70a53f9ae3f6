// Taking a lock file that no other user can hold (see the header).
//
// Only root creates, renames and removes entries of the list directory (mode 0755);
// any other user can open what a file's mode lets it open, and flock that. So a file
// fit to lock is a regular file of the caller's own with no group or other permission
// bits. A looser one is replaced rather than changed: chmod or chown takes back no
// descriptor that another user already opened, and a flock held through one stays.
//
// Exclusion between the callers rests on one rule: a caller keeps a lock only on the
// file the name holds. A fitting file is locked, then the name is checked. A loose
// file is replaced by a fresh file that the caller creates under a temporary name and
// locks before it becomes visible, then exchanges with the name in one step. When what
// comes out is the loose file it examined, that file was still at the name, so no
// other caller had put a file of its own there: the name holds the caller's locked
// file and nobody else's. When something else comes out, another caller replaced the
// loose file first and may hold what it put there; a plain rename would have thrown
// that away, the exchange puts it back at once. Meanwhile the name held the fresh
// file, still locked: whoever opened it then waits, and finds the name changed.
//
// A caller that dies between creating its fresh file and removing what it exchanged
// leaves a hidden file of its own behind; nothing reads it.
#include "scan_list_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace exectl {

namespace {

// Far more than callers racing each other ever need; a name that still changes after
// this many rounds is being changed on purpose.
constexpr int max_rounds = 100;

// A fifo or a device that takes the name's place between a look and an open neither
// blocks the open nor becomes the controlling terminal.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool only_caller_can_open(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// What opening the entry for a lock would answer: a link is not followed, and a
// directory, a fifo, a socket or a device is nothing to lock.
int not_lockable_error(mode_t mode)
{
    if (S_ISLNK(mode))
        return ELOOP;
    if (S_ISDIR(mode))
        return EISDIR;
    return ENXIO;
}

bool lock_exclusively(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// One round's outcome: a lock, a name that changed under the round (try again), or a
// failure with errno set.
struct round_result {
    file_lock lock;
    bool again = false;
};

round_result again() { return {{}, true}; }
round_result failed() { return {}; }

// The fresh file's temporary name, removed when the round ends. Made after the fresh
// file's descriptor, it goes first: a fresh file that went back to it is gone from
// every name before its lock is let go.
class temporary_name {
public:
    temporary_name(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    temporary_name(const temporary_name &) = delete;
    temporary_name &operator=(const temporary_name &) = delete;
    ~temporary_name()
    {
        const int error = errno;  // a failed round's
        ::unlinkat(dir_fd_, name_.c_str(), 0);
        errno = error;
    }
    const char *c_str() const { return name_.c_str(); }

private:
    int dir_fd_;
    std::string name_;
};

// Locks `fd` and keeps it when the name holds that file.
round_result lock_if_named(int dir_fd, const char *name, scoped_fd fd)
{
    struct stat locked {};
    struct stat named {};
    if (!lock_exclusively(fd.get()) || ::fstat(fd.get(), &locked) != 0)
        return failed();
    if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? again() : failed();
    if (!same_file(locked, named))
        return again();
    return {{std::move(fd), false}, false};
}

// Puts a fresh file, locked before anyone can open it, at the name in place of the
// loose file `loose`.
round_result replace(int dir_fd, const char *name, const struct stat &loose, int round)
{
    // A name of this thread's own in this call; one taken all the same (by a caller
    // that died, or in another pid namespace) is never touched: the next round picks
    // another.
    std::string temporary_text = std::string(name) + "." + std::to_string(::gettid()) + "." + std::to_string(round);
    scoped_fd fresh(::openat(dir_fd, temporary_text.c_str(), open_flags | O_CREAT | O_EXCL, 0600));
    if (!fresh)
        return errno == EEXIST ? again() : failed();
    const temporary_name temporary(dir_fd, std::move(temporary_text));
    if (!lock_exclusively(fresh.get()))
        return failed();
    if (::renameat2(dir_fd, temporary.c_str(), dir_fd, name, RENAME_EXCHANGE) != 0)
        return errno == ENOENT ? again() : failed();
    struct stat out {};
    if (::fstatat(dir_fd, temporary.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && same_file(out, loose))
        return {{std::move(fresh), true}, false};
    if (::renameat2(dir_fd, temporary.c_str(), dir_fd, name, RENAME_EXCHANGE) != 0)
        return failed();
    return again();
}

round_result take(int dir_fd, const char *name, int round)
{
    // Looked at before it is opened: opening a device may act on it.
    struct stat seen {};
    if (::fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failed();
        scoped_fd created(::openat(dir_fd, name, open_flags | O_CREAT | O_EXCL, 0600));
        if (!created)
            return errno == EEXIST ? again() : failed();
        return lock_if_named(dir_fd, name, std::move(created));
    }
    if (!S_ISREG(seen.st_mode)) {
        errno = not_lockable_error(seen.st_mode);
        return failed();
    }
    scoped_fd existing(::openat(dir_fd, name, open_flags));
    if (!existing)
        return errno == ENOENT ? again() : failed();
    struct stat opened {};
    if (::fstat(existing.get(), &opened) != 0)
        return failed();
    if (!same_file(opened, seen))
        return again();
    if (only_caller_can_open(opened))
        return lock_if_named(dir_fd, name, std::move(existing));
    // Held open while it is replaced: a disk file system could otherwise hand its inode
    // number to a new file, which would then pass for it.
    return replace(dir_fd, name, opened, round);
}

}  // namespace

file_lock lock_file_at(int dir_fd, const char *name)
{
    for (int round = 0; round < max_rounds; ++round) {
        round_result result = take(dir_fd, name, round);
        if (!result.again)
            return std::move(result.lock);
    }
    errno = EAGAIN;
    return {};
}

}  // namespace exectl
