// TEMPORARY stand-in until the real unit lands
#include "exectl_init_tree_removal.h"
#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>
#include "ownership.h"
namespace exectl_init {
namespace {
bool remove_entry(int parent, const char *name);
bool remove_contents(int directory_fd)
{
    exectl::dir_ptr directory(::fdopendir(directory_fd));
    if (!directory) { ::close(directory_fd); return false; }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(directory.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    bool removed = true;
    for (const std::string &name : names)
        if (!remove_entry(::dirfd(directory.get()), name.c_str()))
            removed = false;
    return removed;
}
bool remove_entry(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    if (!remove_contents(fd))
        return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}
}
bool remove_tree(int parent_fd, const char *name, const std::string &shown_path)
{
    if (remove_entry(parent_fd, name)) return true;
    syslog(LOG_ERR, "cannot remove %s: %s", shown_path.c_str(), std::strerror(errno));
    return false;
}
}
