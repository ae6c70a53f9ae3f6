// Running a program under test with the stop point preloaded (see stop_point.c): the
// environment it needs, and waiting until the program has stopped there.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

namespace tarvo_test {

// The variables to add to a child's environment so that it stops before the n-th call
// of `function`.
inline std::string stop_point_preload() { return std::string("LD_PRELOAD=") + TARVO_STOP_POINT_LIBRARY; }
inline std::string stop_point_at(const std::string &function, int call)
{
    return "TARVO_STOP_POINT=" + function + ":" + std::to_string(call);
}

// The variable that makes pthread_create fail with EAGAIN from its n-th call on.
inline std::string threads_fail_from(int call) { return "TARVO_FAIL_THREADS_FROM=" + std::to_string(call); }

// Waits for the child `pid` to stop or to end; true when it stopped (at the point),
// false when it ended first (then `status` holds its wait status).
inline bool wait_until_stopped(pid_t pid, int &status)
{
    while (waitpid(pid, &status, WUNTRACED) < 0)
        if (errno != EINTR)
            return false;
    return WIFSTOPPED(status);
}

}  // namespace tarvo_test
