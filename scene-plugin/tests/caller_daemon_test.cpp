// The caller check from inside the security daemon's own program path.
#include "caller.h"
#include "log.h"

#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Run from the daemon's own program path, the check passes twice in a row. No line reaches the log
// before the debug marker, so passing is silent.
TEST(SceneCheckCallerAsDaemon, DaemonPassesSilently) {
    tarvo_test::SyslogListener listener;
    EXPECT_EQ(scene::program_path_of_pid(::getpid()).value(), "/usr/sbin/tarvo-daemon");
    EXPECT_TRUE(scene::check_caller());
    EXPECT_TRUE(scene::check_caller()) << "nothing is cached or consumed between calls";
    // The marker is the last thing logged. Receiving it as the only line proves nothing came
    // before it.
    scene::log_message(scene::LogLevel::Debug, "marker");
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("marker")) << "a passing check logs nothing: " << lines[0];
}

}  // namespace
