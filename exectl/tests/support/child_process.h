// Running a program under test as a child process, without a shell: an argument vector
// as given (argument 0 included, even an empty one), an environment, standard output
// and standard error captured whole, and the points at which a test acts on a running
// child: stopped by the preloaded stop point (testing/support/stop_point.h), or waiting
// for a flock that another process holds; and, once it ended, how (its exit status, or
// the signal that ended it) and its peak memory.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace exectl_test {

struct run_result {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended the process, when one did
    bool operator==(const run_result &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const run_result &result) {
    os << "{status " << result.status;
    if (result.signal != 0)
        os << " (" << strsignal(result.signal) << ")";
    return os << ", out \"" << result.out << "\", err \"" << result.err << "\"}";
}

// The test's own environment with `changes` made: "NAME=value" sets NAME (in place of
// the test's own value), "NAME" alone removes it.
inline std::vector<std::string> test_environment(const std::vector<std::string> &changes = {}) {
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const bool changed = std::ranges::any_of(
            changes, [&](const std::string &change) { return name_of(change) == name_of(*variable); });
        if (!changed)
            environment.emplace_back(*variable);
    }
    for (const std::string &change : changes)
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    return environment;
}

class child_process {
public:
    // Starts `program` (looked up in PATH unless it holds a slash) with `argv` and
    // exactly `environment` ("NAME=value" each).
    child_process(const std::string &program, const std::vector<std::string> &argv,
                  const std::vector<std::string> &environment = test_environment()) {
        out_ = memfd_create("child-stdout", MFD_CLOEXEC);
        err_ = memfd_create("child-stderr", MFD_CLOEXEC);
        if (out_ < 0 || err_ < 0)
            throw std::runtime_error("memfd_create");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
        std::vector<char *> argv_pointers = pointers(argv);
        std::vector<char *> env_pointers = pointers(environment);
        const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv_pointers.data(),
                                         env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            close(out_);
            close(err_);
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
        }
    }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    // A child that was not waited for is killed (also when stopped) and reaped.
    ~child_process() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    pid_t pid() const { return pid_; }
    void signal(int number) { kill(pid_, number); }

    // Waits until the child stops itself at its stop point (true) or ends (false).
    bool wait_stopped() {
        int status = 0;
        struct rusage usage {};
        while (wait4(pid_, &status, WUNTRACED, &usage) < 0)
            if (errno != EINTR)
                throw std::runtime_error("waitpid");
        if (WIFSTOPPED(status))
            return true;
        reaped(status, usage);
        return false;
    }

    // Waits until the child waits for a flock another process holds (true), or has
    // ended (false). Polls /proc/locks, where a waiter shows as "->", within a bound
    // that only guards against a hung test.
    bool wait_blocked_on_flock() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            if (ended_now())
                return false;
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                std::istringstream fields(line);
                std::string number, arrow, type, mode, access, holder;
                fields >> number >> arrow >> type >> mode >> access >> holder;
                if (arrow == "->" && type == "FLOCK" && holder == std::to_string(pid_))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::runtime_error("the child neither ended nor waited for a lock");
    }

    // Waits until the child has ended (true), within a bound that only guards against a
    // hung test (false: it still runs).
    bool wait_ended(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ended_now())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits for the child to end: its exit status and everything it wrote.
    run_result wait() {
        if (!reaped_) {
            int status = 0;
            struct rusage usage {};
            while (wait4(pid_, &status, 0, &usage) < 0)
                if (errno != EINTR)
                    throw std::runtime_error("waitpid");
            reaped(status, usage);
        }
        return {status_, read_back(out_), read_back(err_), signal_};
    }

    // The most memory the child ever had resident, in bytes, as the kernel reports it
    // once the child was reaped. The kernel counts in the image the program replaced
    // when it started, which was this process's own (so this process's peak until then
    // too): the figure bounds what the program used from above.
    std::uint64_t peak_resident_bytes() const { return peak_resident_bytes_; }

private:
    // True once the child has ended; it is left to be reaped by wait().
    bool ended_now() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    static std::vector<char *> pointers(const std::vector<std::string> &strings) {
        std::vector<char *> result;
        for (const std::string &text : strings)
            result.push_back(const_cast<char *>(text.c_str()));
        result.push_back(nullptr);
        return result;
    }

    static std::string read_back(int fd) {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd, buffer, sizeof buffer, at);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }

    void reaped(int status, const struct rusage &usage) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        peak_resident_bytes_ = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // counted in KiB
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    int signal_ = 0;
    std::uint64_t peak_resident_bytes_ = 0;
    int out_ = -1;
    int err_ = -1;
};

// Runs `program` to its end.
inline run_result run_program(const std::string &program, const std::vector<std::string> &argv,
                              const std::vector<std::string> &environment = test_environment()) {
    return child_process(program, argv, environment).wait();
}

}  // namespace exectl_test
