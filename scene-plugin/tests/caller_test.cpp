// The caller check against real /proc files. Fake program identities are made by
// forking a child that mounts a tmpfs over its own /proc/<pid> (possible inside the
// sandbox's private mount namespace) and fills it with "exe", "cmdline" and
// "attr/vext/path" before asking who it is.
#include "caller.h"
#include "log.h"

#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>

namespace {

using tarvo_test::SyslogListener;

// What a child process looks like in /proc. A file left as none is absent; a
// "directory" entry exists but cannot be read as a file.
struct FakeProcess {
    // Contents for attr/vext/path; none means the attr directories are not created at all.
    std::optional<std::string> vext_path;
    // Puts a directory where attr/vext/path would be, so reading it fails with EISDIR.
    bool vext_path_unreadable = false;
    // Target written into the exe symlink; it need not exist, since only the link text is read.
    std::optional<std::string> exe;
    // Raw cmdline bytes, NUL-separated as the kernel writes them.
    std::optional<std::string> cmdline;
    // Replaces cmdline with a directory, so reading it fails with EISDIR.
    bool cmdline_unreadable = false;
};

struct ChildAnswer {
    bool passed = false;
    std::string path;  // program_path_of_pid's result, or its error's chain text
    // Set when the pipe or the fake /proc could not be made; `path` then holds "pipe" or the
    // child's raw answer.
    bool setup_failed = false;
};

// Reports whether the stream is still good after the write.
bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return out.good();
}

// The tmpfs mounted over this process's own /proc/<pid> hides every real entry. Anything not
// created below is therefore absent, so one missing field is enough to make a file vanish.
bool fake_proc(const FakeProcess& fake) {
    std::string dir = "/proc/" + std::to_string(::getpid());
    if (::mount("fake-proc", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    if (fake.vext_path || fake.vext_path_unreadable) {
        if (::mkdir((dir + "/attr").c_str(), 0755) != 0 || ::mkdir((dir + "/attr/vext").c_str(), 0755) != 0)
            return false;
        std::string file = dir + "/attr/vext/path";
        // The unreadable variant makes a directory at the file's path instead of writing it.
        if (fake.vext_path_unreadable ? ::mkdir(file.c_str(), 0755) != 0 : !write_file(file, *fake.vext_path))
            return false;
    }
    if (fake.exe && ::symlink(fake.exe->c_str(), (dir + "/exe").c_str()) != 0) return false;
    std::string cmdline = dir + "/cmdline";
    // An unreadable cmdline returns here, so `cmdline` is ignored when both are set.
    if (fake.cmdline_unreadable) return ::mkdir(cmdline.c_str(), 0755) == 0;
    if (fake.cmdline) return write_file(cmdline, *fake.cmdline);
    return true;
}

// Runs the check in a child that looks like `fake`; log lines go to the parent's listener.
ChildAnswer ask_child(const FakeProcess& fake) {
    int pipe_fds[2];
    // O_CLOEXEC keeps the pipe from leaking into any program a child might exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {false, "pipe", true};
    pid_t child = ::fork();
    // The child answers "S" if the fake /proc fails. Otherwise it answers "1" or "0" for the
    // check, followed by the looked-up path or the error's chain text. _exit skips atexit handlers
    // and test teardown in the child.
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string answer;
        if (!fake_proc(fake)) {
            answer = "S";
        } else {
            auto path = scene::program_path_of_pid(::getpid());
            bool passed = scene::check_caller();
            answer = std::string(passed ? "1" : "0") + (path ? *path : path.error().chain_text());
        }
        ssize_t ignored = ::write(pipe_fds[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent closed its write end, so the read loop ends at EOF once the child exits.
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0) answer.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An empty answer means the child wrote nothing, for example after crashing, and counts as a
    // setup failure like "S".
    if (answer.empty() || answer[0] == 'S') return {false, answer, true};
    return {answer[0] == '1', answer.substr(1), false};
}

// Each log_lines entry starts with its four-character "<NN>" priority, followed by the message.
struct CallerCase {
    const char* name;
    FakeProcess fake;
    bool passes;
    std::string path;
    std::vector<std::string> log_lines;  // message parts, in order, with their priority
};

const std::string daemon = "/usr/sbin/tarvo-daemon";
// Each word is followed by one NUL, as in /proc cmdline: {"a", "b"} gives "a\0b\0".
std::string nul_joined(std::initializer_list<std::string> words) {
    std::string text;
    for (const auto& word : words) text += word + '\0';
    return text;
}

// The cases show the lookup order and match rules. A non-empty vext path wins over exe, and an
// empty one falls back. The path is compared exactly, with no trimming or normalisation. For an
// exe listed as an interpreter, the second non-empty cmdline word becomes the program. Invalid
// UTF-8 is reported with U+FFFD.
TEST(SceneCheckCaller, DecidesByTheProgramPathOfTheProcess) {
    const CallerCase cases[] = {
        {"vext path wins and exe is not read", {daemon, false, std::nullopt, nul_joined({"x"})}, true, daemon, {}},
        {"vext path over a daemon exe", {"/usr/bin/foo", false, daemon, nul_joined({"x"})}, false, "/usr/bin/foo",
         {"<44>caller auth failed: /usr/bin/foo"}},
        {"empty vext path falls back to exe", {"", false, "/sbin/tarvo-daemon", nul_joined({"x"})}, true,
         "/sbin/tarvo-daemon", {}},
        {"vext path is not trimmed", {daemon + "\n", false, daemon, nul_joined({"x"})}, false, daemon + "\n",
         {"<44>caller auth failed: " + daemon + "\n"}},
        {"no vext path, daemon exe", {std::nullopt, false, daemon, nul_joined({daemon})}, true, daemon, {}},
        {"similar name", {std::nullopt, false, daemon + "2", nul_joined({"x"})}, false, daemon + "2",
         {"<44>caller auth failed: " + daemon + "2"}},
        {"no normalisation", {std::nullopt, false, "/sbin/../sbin/tarvo-daemon", nul_joined({"x"})}, false,
         "/sbin/../sbin/tarvo-daemon", {"<44>caller auth failed: /sbin/../sbin/tarvo-daemon"}},
        {"shell running the daemon script", {std::nullopt, false, "/bin/sh", nul_joined({"/bin/sh", daemon})}, true,
         daemon, {}},
        {"python running the daemon script",
         {std::nullopt, false, "/usr/bin/python3.11", nul_joined({"python3.11", daemon, "--flag"})}, true, daemon, {}},
        {"empty pieces are not words", {std::nullopt, false, "/usr/bin/bash", std::string("bash\0\0", 6) + daemon + '\0'}, true,
         daemon, {}},
        {"an option is the second word", {std::nullopt, false, "/bin/sh", nul_joined({"/bin/sh", "-e", daemon})}, false,
         "-e", {"<44>caller auth failed: -e"}},
        {"interpreter not in the list", {std::nullopt, false, "/usr/bin/python3.12", nul_joined({"python3.12", daemon})},
         false, "/usr/bin/python3.12", {"<44>caller auth failed: /usr/bin/python3.12"}},
        {"interpreter without a script", {std::nullopt, false, "/usr/bin/python3", nul_joined({"python3"})}, false,
         "/usr/bin/python3", {"<44>caller auth failed: /usr/bin/python3"}},
        {"interpreter found through the vext path", {"/usr/bin/dash", false, std::nullopt, nul_joined({"dash", daemon})},
         true, daemon, {}},
        {"invalid utf-8 is repaired", {std::nullopt, false, "/usr/sbin/tarvo-\xFF", nul_joined({"x"})}, false,
         "/usr/sbin/tarvo-\xEF\xBF\xBD", {"<44>caller auth failed: /usr/sbin/tarvo-\xEF\xBF\xBD"}},
    };
    for (const CallerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener per case keeps each case's lines separate.
        SyslogListener listener;
        ChildAnswer answer = ask_child(c.fake);
        ASSERT_FALSE(answer.setup_failed) << answer.path;
        EXPECT_EQ(answer.passed, c.passes);
        EXPECT_EQ(answer.path, c.path);
        // The marker proves that nothing else was logged before it.
        scene::log_message(scene::LogLevel::Debug, "marker");
        // The expected lines plus the marker; more lines would shift the marker off the end.
        auto lines = listener.wait_for(c.log_lines.size() + 1);
        ASSERT_EQ(lines.size(), c.log_lines.size() + 1);
        for (std::size_t i = 0; i < c.log_lines.size(); ++i) {
            std::string priority = c.log_lines[i].substr(0, 4);
            std::string message = c.log_lines[i].substr(4);
            EXPECT_TRUE(lines[i].starts_with(priority)) << lines[i];
            // "]: " ends the syslog tag "name[pid]: ", so the message must follow the tag
            // directly.
            EXPECT_TRUE(lines[i].ends_with("]: " + message)) << lines[i];
        }
        EXPECT_TRUE(lines.back().ends_with("marker")) << lines.back();
    }
}

TEST(SceneCheckCaller, UnreadableFilesAreLoggedAndFallenBackFrom) {
    SyslogListener listener;
    // Unreadable vext path: logged, then the exe is used. Unreadable cmdline: logged,
    // then the interpreter itself is the program, which fails.
    ChildAnswer answer = ask_child({std::nullopt, true, "/bin/bash", std::nullopt, true});
    ASSERT_FALSE(answer.setup_failed) << answer.path;
    EXPECT_FALSE(answer.passed);
    EXPECT_EQ(answer.path, "/bin/bash");
    scene::log_message(scene::LogLevel::Debug, "marker");
    // Six lines: two failure lines from program_path_of_pid, the same two again plus the warning
    // from check_caller, then the marker. The loop checks the first five.
    auto lines = listener.wait_for(6);
    // program_path_of_pid, then check_caller repeating the lookup and failing.
    const std::string expected[] = {
        "<43>", "get program path from vext path failed: Is a directory (os error 21)",
        "<43>", "get program path from cmdline failed: Is a directory (os error 21)",
        "<43>", "get program path from vext path failed: Is a directory (os error 21)",
        "<43>", "get program path from cmdline failed: Is a directory (os error 21)",
        "<44>", "caller auth failed: /bin/bash",
    };
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(lines[i].starts_with(expected[2 * i])) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("]: " + expected[2 * i + 1])) << lines[i];
    }
}

// With neither a vext path nor an exe link, the lookup fails with the exe error. check_caller then
// refuses without logging, even though cmdline names the daemon.
TEST(SceneCheckCaller, NoProgramPathFailsWithoutALogLine) {
    SyslogListener listener;
    ChildAnswer answer = ask_child({std::nullopt, false, std::nullopt, nul_joined({"x", daemon})});
    ASSERT_FALSE(answer.setup_failed) << answer.path;
    EXPECT_FALSE(answer.passed);
    EXPECT_EQ(answer.path, "error when get exe path by pid: No such file or directory (os error 2)");
    scene::log_message(scene::LogLevel::Debug, "marker");
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("marker")) << lines[0];
}

TEST(SceneCheckCaller, TheTestProgramItselfIsRefusedAndLoggedAtWarningLevel) {
    char own[4096];
    ssize_t n = ::readlink("/proc/self/exe", own, sizeof(own));
    ASSERT_GT(n, 0);
    std::string own_path(own, static_cast<std::size_t>(n));
    // The test binary has no vext attribute, so its lookup ends at the exe link, matching
    // /proc/self/exe.
    ASSERT_EQ(scene::program_path_of_pid(::getpid()).value(), own_path);

    SyslogListener listener;
    EXPECT_FALSE(scene::check_caller());
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("<44>")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("]: caller auth failed: " + own_path)) << lines[0];
}

// Before exec the child's cmdline is the test binary's, so the loop polls until it reads "30", the
// second word of "sleep 30".
TEST(SceneProgramPathFromCmdline, SecondWordOfARealProcess) {
    // A real sleeping process with known arguments.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // /proc/<pid>/cmdline shows the new arguments once exec is done.
    std::string second;
    // Up to 500 tries 2 ms apart, about one second, for exec to complete.
    for (int attempt = 0; attempt < 500 && second != "30"; ++attempt) {
        second = scene::program_path_from_cmdline(child);
        if (second != "30") ::usleep(2000);
    }
    EXPECT_EQ(second, "30");
    EXPECT_EQ(scene::program_path_from_vext_attr(child), std::nullopt);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After kill and reap, the cmdline cannot be read, and the function answers an empty string
    // instead of an error.
    EXPECT_EQ(scene::program_path_from_cmdline(child), "");  // gone: unreadable
}

}  // namespace
