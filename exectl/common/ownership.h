// Owners of the C resources the whitelist half handles: heap strings and string
// arrays from the C interfaces, stdio files, getline's buffer, directory streams,
// spawn file actions and child processes. One owner each, so cleanup is never written
// again per file. (Record lists, a whitelist type, have
// their owner on the whitelist side: record_list.h.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace exectl {

struct free_deleter {
    void operator()(void *memory) const noexcept { std::free(memory); }
};
// A string malloc'd by a C interface (realpath, strdup, the library's own results).
using heap_string = std::unique_ptr<char, free_deleter>;

struct file_closer {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// getline's buffer, which it may move or grow on any call: released once, whatever
// the reading loop left in it.
struct line_buffer {
    char *data = nullptr;
    std::size_t capacity = 0;
    line_buffer() = default;
    line_buffer(const line_buffer &) = delete;
    line_buffer &operator=(const line_buffer &) = delete;
    ~line_buffer() { std::free(data); }

    // The next line of `file` into `data`, line feed included: getline's length, -1 at
    // the end or on an error.
    ssize_t read_from(std::FILE *file) { return ::getline(&data, &capacity, file); }
};

struct dir_closer {
    void operator()(DIR *dir) const noexcept { closedir(dir); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// A directory stream of its own on the directory open at `dir_fd`, read from the
// start: fdopendir takes over its descriptor and reads from that descriptor's offset,
// so it gets a fresh one. Empty (errno set) when none can be opened.
inline dir_ptr open_dir_stream(int dir_fd) {
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    dir_ptr directory(::fdopendir(fd));
    if (!directory) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return directory;
}

// A malloc'd array of `count` malloc'd strings, as the path listings return it.
struct string_array_deleter {
    std::size_t count = 0;
    void operator()(char **strings) const noexcept {
        for (std::size_t i = 0; i < count; ++i)
            std::free(strings[i]);
        std::free(strings);
    }
};
using string_array = std::unique_ptr<char *, string_array_deleter>;

// posix_spawn's file actions, destroyed on every path out.
class spawn_file_actions {
public:
    spawn_file_actions() noexcept : ready_(posix_spawn_file_actions_init(&actions_) == 0) {}
    spawn_file_actions(const spawn_file_actions &) = delete;
    spawn_file_actions &operator=(const spawn_file_actions &) = delete;
    ~spawn_file_actions() {
        if (ready_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    // False when the actions could not be set up (no memory).
    explicit operator bool() const noexcept { return ready_; }
    posix_spawn_file_actions_t *get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ready_;
};

// A started child process, waited for (its status unused) when its owner goes, so it
// is never left unreaped. Whatever it writes to must be closed first, or a child
// blocked on a full pipe would never end: declare the owner before the pipe's reader.
class reaped_child {
public:
    reaped_child() = default;
    reaped_child(const reaped_child &) = delete;
    reaped_child &operator=(const reaped_child &) = delete;
    ~reaped_child() { wait(); }

    // Takes over the child `pid` (from posix_spawn or fork).
    void adopt(pid_t pid) noexcept {
        wait();
        pid_ = pid;
    }
    void wait() noexcept {
        if (pid_ <= 0)
            return;
        const pid_t pid = std::exchange(pid_, -1);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_ = -1;
};

// The path resolved by realpath; empty with errno set (EINVAL for no path).
inline heap_string canonical_path(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return heap_string(realpath(path, nullptr));
}

}  // namespace exectl
