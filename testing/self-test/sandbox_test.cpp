// The sandbox itself: writes to the system's paths stay inside it, and the test
// helpers for the system log and the stand-ins work there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>

#include "standins.h"
#include "syslog_listener.h"

namespace {

// Sends one datagram to a Unix socket path, truncated to fit sun_path with its terminator kept.
// The assertion requires the whole text to go out in a single call.
void send_datagram(const char* path, const std::string& text) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof(address)),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Inside the sandbox, system paths under /etc can be created and written, the vext directory
// exists, and /dev/log is absent until a listener is created.
TEST(Sandbox, SystemDirectoriesAreWritableAndPrivate) {
    std::filesystem::create_directories("/etc/tarvo-scene/scene");
    std::ofstream("/etc/tarvo-scene/scene/probe") << "x";
    EXPECT_TRUE(std::filesystem::exists("/etc/tarvo-scene/scene/probe"));
    EXPECT_TRUE(std::filesystem::exists("/sys/kernel/security/vext"));
    EXPECT_FALSE(std::filesystem::exists("/dev/log"));
}

// errno is cleared first so that a stale EROFS cannot satisfy the check. The host's /sys/kernel
// must be read-only while the vext directory under it stays writable.
TEST(Sandbox, HostSysfsIsReadOnly) {
    errno = 0;
    EXPECT_NE(::access("/sys/kernel", W_OK), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(::access("/sys/kernel/security/vext", W_OK), 0);
}

// While a listener is alive, a datagram sent to /dev/log arrives verbatim, priority prefix
// included.
TEST(Sandbox, SyslogListenerReceivesDatagrams) {
    tarvo_test::SyslogListener listener;
    send_datagram("/dev/log", "<15>hello");
    auto messages = listener.wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "<15>hello");
}

TEST(Sandbox, PluginManagerStandInRecordsMerges) {
    tarvo_test::install_plugin_manager();
    tarvo_test::set_standin_result("tarvo2_scene_plugin_merge_policy", 7);
    void* handle = ::dlopen("/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0", RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    auto merge = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "tarvo2_scene_plugin_merge_policy"));
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge("obx_defender"), 7);
    ::dlclose(handle);
    EXPECT_EQ(tarvo_test::standin_calls(), std::vector<std::string>{"tarvo2_scene_plugin_merge_policy obx_defender"});
}

}  // namespace
