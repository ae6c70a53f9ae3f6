// Runs a program as an administrator would, without a shell: an argument vector as
// given, standard output and standard error captured whole.
#pragma once

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace tools_test {

struct program_result {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_back(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// Starts `program` with `args` (argument 0 included) and the environment `env` (the
// test's own when empty); `started` sees its process id before it is waited for.
inline program_result run_program(const std::string &program, const std::vector<std::string> &args,
                                  const std::vector<std::string> &env = {},
                                  const std::function<void(pid_t)> &started = {}) {
    int out = memfd_create("program-stdout", MFD_CLOEXEC);
    int err = memfd_create("program-stderr", MFD_CLOEXEC);
    if (out < 0 || err < 0)
        throw std::runtime_error("memfd_create");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(),
                               env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(out);
        close(err);
        throw std::runtime_error("cannot start " + program);
    }
    if (started)
        started(child);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid");
    program_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_back(out);
    result.err = read_back(err);
    return result;
}

}  // namespace tools_test
