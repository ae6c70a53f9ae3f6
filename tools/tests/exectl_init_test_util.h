// Running exectl-init (and the helpers of the bus tests) as child processes: any
// argument 0, an environment without a system bus unless one is given (plus any
// entries a test adds), the exit status with everything written to standard output
// and error, and the points at which a test acts on a running child: stopped by the
// preloaded stop point, or waiting for a lock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace exectl_init_test {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
    bool operator==(const run_result &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const run_result &result)
{
    return os << "{status " << result.status << ", out \"" << result.out << "\", err \"" << result.err << "\"}";
}

class child_process {
public:
    // `argv[0]` is passed as given (it may be empty); `bus_address`, when given,
    // becomes DBUS_SYSTEM_BUS_ADDRESS, which is removed otherwise; `extra_environment`
    // ("NAME=value" each) is added last.
    child_process(const std::string &program, std::vector<std::string> argv,
                  const std::optional<std::string> &bus_address = std::nullopt,
                  const std::vector<std::string> &extra_environment = {})
    {
        std::vector<std::string> environment;
        for (char **variable = environ; *variable != nullptr; ++variable)
            if (!std::string_view(*variable).starts_with("DBUS_SYSTEM_BUS_ADDRESS="))
                environment.emplace_back(*variable);
        if (bus_address)
            environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + *bus_address);
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        auto argv_pointers = pointers(argv);
        auto env_pointers = pointers(environment);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv_pointers.data(),
                                        env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0)
            throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawned));
    }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGTERM);
            kill(pid_, SIGCONT);  // a child stopped at its stop point takes the signal too
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    pid_t pid() const { return pid_; }

    // Waits until the child stops itself at its stop point (true) or ends (false).
    bool wait_stopped()
    {
        int status = 0;
        while (waitpid(pid_, &status, WUNTRACED) < 0)
            if (errno != EINTR)
                throw std::runtime_error("waitpid");
        if (WIFSTOPPED(status))
            return true;
        reaped_ = true;
        reaped_status_ = status;
        return false;
    }

    void signal(int number) { kill(pid_, number); }

    // Waits until the child waits for a flock another process holds (true), or has
    // ended (false). Polls /proc/locks, where a waiter shows as "->", within a bound
    // that only guards against a hung test.
    bool wait_blocked_on_flock()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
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

    // Collects the output until the process closes it, then its exit status.
    run_result wait()
    {
        run_result result;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string *targets[2] = {&result.out, &result.err};
        for (int open = 2; open > 0;) {
            if (poll(fds, 2, -1) < 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    targets[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = reaped_status_;
        if (!reaped_)
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

private:
    static std::vector<char *> pointers(std::vector<std::string> &strings)
    {
        std::vector<char *> result;
        for (auto &text : strings)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int reaped_status_ = 0;
    int out_ = -1;
    int err_ = -1;
};

inline std::vector<std::string> service_argv(const std::vector<std::string> &arguments,
                                             const std::string &argv0 = EXECTL_INIT_PROGRAM)
{
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// One run of the service with these arguments, no system bus and these additions to
// the environment.
inline run_result run_service(const std::vector<std::string> &arguments,
                              const std::vector<std::string> &extra_environment = {})
{
    return child_process(EXECTL_INIT_PROGRAM, service_argv(arguments), std::nullopt, extra_environment).wait();
}

}  // namespace exectl_init_test
