// A small ext4 file system on a loop device, mounted over a directory of the test's
// sandbox for as long as the owner lives. ext4, like most disk file systems, hands a
// freed inode number to the next file it creates; the sandbox's tmpfs never does, so a
// test of file identity needs a real disk file system.
//
// The sandbox's /dev holds the basic nodes only: the loop devices' nodes are made
// there as they are needed. Sandboxes running side by side may be handed the same free
// device; the one that loses the race takes the next.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "child_process.h"
#include "scoped_fd.h"

namespace tools_test {

class ext4_image {
public:
    explicit ext4_image(const std::filesystem::path &mount_point) : mount_point_(mount_point)
    {
        const std::string image = (std::filesystem::temp_directory_path() / "ext4.img").string();
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"truncate", "-s", "32M", image}, {"mkfs.ext4", "-q", "-F", image}}) {
            const exectl_test::run_result result = exectl_test::run_program(command.front(), command);
            if (result.status != 0)
                throw std::runtime_error(command.front() + " failed: " + result.err);
        }
        std::string device;
        // Held open until mounted: a device set to clear itself is let go at its last close.
        const exectl::scoped_fd loop = attach(image, device);
        std::filesystem::create_directories(mount_point_);
        if (mount(device.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0)
            fail("mount " + device);
        std::filesystem::remove(mount_point_ / "lost+found");
    }
    ext4_image(const ext4_image &) = delete;
    ext4_image &operator=(const ext4_image &) = delete;
    // The loop device lets go of the image with the mount.
    ~ext4_image() { umount2(mount_point_.c_str(), MNT_DETACH); }

private:
    [[noreturn]] static void fail(const std::string &what)
    {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    static void make_node(const std::string &path, mode_t type, unsigned major, unsigned minor)
    {
        if (mknod(path.c_str(), type | 0600, makedev(major, minor)) != 0 && errno != EEXIST)
            fail("mknod " + path);
    }

    // Binds the image to a free loop device (named in `device`), released when nothing
    // uses it any more.
    static exectl::scoped_fd attach(const std::string &image, std::string &device)
    {
        make_node("/dev/loop-control", S_IFCHR, 10, 237);
        const exectl::scoped_fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        const exectl::scoped_fd backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
        if (!control || !backing)
            fail("open " + image);
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
            if (number < 0)
                fail("LOOP_CTL_GET_FREE");
            device = "/dev/loop" + std::to_string(number);
            make_node(device, S_IFBLK, 7, static_cast<unsigned>(number));
            exectl::scoped_fd loop(open(device.c_str(), O_RDWR | O_CLOEXEC));
            if (!loop)
                fail("open " + device);
            loop_config config{};
            config.fd = static_cast<__u32>(backing.get());
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0)
                return loop;
            if (errno != EBUSY)
                fail("LOOP_CONFIGURE " + device);
        }
        throw std::runtime_error("no free loop device");
    }

    std::filesystem::path mount_point_;
};

}  // namespace tools_test
