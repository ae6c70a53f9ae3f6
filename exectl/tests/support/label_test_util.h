// Fixture helpers for the labelling library's tests: real files, real attributes and
// real mounts inside the test sandbox.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exectl_test_files.h"
#include "labels.h"

namespace label_test {

namespace fs = std::filesystem;

// Unlike the shared writer, a gtest failure: the test goes on to its own checks.
inline void write_file(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

using exectl_test::read_file;

inline std::vector<std::string> read_lines(const fs::path &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Fixes a file's (or a link's own) modification time so label bytes are predictable.
inline void set_mtime(const fs::path &path, int64_t seconds, long nanoseconds)
{
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path << ": " << std::strerror(errno);
}

using exectl_test::cleared_label;
using exectl_test::label_bytes;
using exectl_test::read_label;

// Fakes the number of processors: get_nprocs() reads this file.
inline void fake_processor_count(int count)
{
    const fs::path fake = "/run/label-test-cpu-online";
    write_file(fake, count == 1 ? "0\n" : "0-" + std::to_string(count - 1) + "\n");
    ASSERT_EQ(mount(fake.c_str(), "/sys/devices/system/cpu/online", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
}

// Builds a char** view of strings for the C interface.
struct PathArray {
    explicit PathArray(std::vector<std::string> paths) : storage(std::move(paths))
    {
        for (auto &path : storage)
            pointers.push_back(path.data());
    }
    char **data() { return pointers.data(); }
    size_t size() const { return pointers.size(); }

    std::vector<std::string> storage;
    std::vector<char *> pointers;
};

// Every entry of a directory, sorted.
inline std::vector<std::string> all_dir_entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry of a directory but the lock files of the scan-list kinds and of the
// boot-time service, for checking that nothing but the expected files exist. The first
// writer or reader makes a lock file and it stays (replaced only when another user could
// open it), so it is the trace of no call in particular.
inline std::vector<std::string> dir_entries(const fs::path &dir)
{
    std::vector<std::string> names = all_dir_entries(dir);
    std::erase_if(names, [](const std::string &name) {
        return name == ".scan_list.lock" || name == ".scan_up_list.lock" || name == ".exectl-init.lock";
    });
    return names;
}

} // namespace label_test
