// Owners of the C resources the whitelist half handles: heap strings and string
// arrays from the C interfaces, stdio files and directory streams. One deleter each,
// so cleanup is never written again per file. (Record lists, a whitelist type, have
// their owner on the whitelist side: record_list.h.)
#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

struct dir_closer {
    void operator()(DIR *dir) const noexcept { closedir(dir); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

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

// The path resolved by realpath; empty with errno set (EINVAL for no path).
inline heap_string canonical_path(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return heap_string(realpath(path, nullptr));
}

}  // namespace exectl
