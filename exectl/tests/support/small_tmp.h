// A tmpfs of a chosen size mounted over /tmp, in the test's own mount namespace, for
// tests of what runs out of room there. The sandbox binds the checkout (and a build
// tree) at their own paths, which may lie below /tmp: those are bound again on the new
// /tmp, so the programs under test can still be started from there.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scoped_fd.h"

namespace exectl_test {

class small_tmp {
public:
    // `options` as tmpfs takes them, such as "size=1m".
    explicit small_tmp(const std::string &options)
    {
        std::vector<std::pair<std::string, exectl::scoped_fd>> kept;
        for (const std::string &point : mounts_below_tmp()) {
            exectl::scoped_fd fd(open(point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!fd)
                fail("open " + point);
            kept.emplace_back(point, std::move(fd));
        }
        if (mount("small-tmp", "/tmp", "tmpfs", 0, options.c_str()) != 0)
            fail("mount /tmp");
        for (const auto &[point, fd] : kept) {
            std::filesystem::create_directories(point);
            const std::string source = "/proc/self/fd/" + std::to_string(fd.get());
            if (mount(source.c_str(), point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail("bind " + point);
        }
    }
    small_tmp(const small_tmp &) = delete;
    small_tmp &operator=(const small_tmp &) = delete;
    ~small_tmp() { umount2("/tmp", MNT_DETACH); }

private:
    [[noreturn]] static void fail(const std::string &what)
    {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    // The outermost mount points below /tmp (a nested one comes along with its parent).
    static std::vector<std::string> mounts_below_tmp()
    {
        std::vector<std::string> points;
        std::ifstream mountinfo("/proc/self/mountinfo");
        for (std::string line; std::getline(mountinfo, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            point = unescaped(point);
            if (!point.starts_with("/tmp/"))
                continue;
            bool nested = false;
            for (const std::string &outer : points)
                nested = nested || point.starts_with(outer + "/");
            if (!nested)
                points.push_back(point);
        }
        return points;
    }

    // mountinfo writes a blank, a tab, a line feed and a backslash as octal escapes.
    static std::string unescaped(const std::string &field)
    {
        std::string text;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                text += field[i];
            }
        }
        return text;
    }
};

}  // namespace exectl_test
