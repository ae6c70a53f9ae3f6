// A process of user nobody that takes hold of something and stops there, so a test can
// act while another user holds it: let go, it ends at once; continued, it finishes what
// it holds and tells how that went.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace exectl_test {

inline const passwd &nobody_user()
{
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        throw std::runtime_error("no user nobody");
    return *nobody;
}

class nobody_process {
public:
    // `hold` and then, once continued, `finish` run as user nobody in a process of its
    // own; each answers whether it succeeded.
    nobody_process(const std::function<bool()> &hold, const std::function<bool()> &finish = [] { return true; })
    {
        const passwd &nobody = nobody_user();
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            if (setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0 || !hold())
                _exit(1);
            raise(SIGSTOP);
            _exit(finish() ? 0 : 2);
        }
        const int status = wait_for(WUNTRACED);
        holding_ = WIFSTOPPED(status);
        if (!holding_)
            pid_ = -1;  // ended, and reaped
    }
    nobody_process(const nobody_process &) = delete;
    nobody_process &operator=(const nobody_process &) = delete;
    ~nobody_process() { let_go(); }

    // True when it took hold and stopped.
    bool holding() const { return holding_; }

    // Lets it finish; true when finishing succeeded.
    bool finish()
    {
        if (pid_ <= 0)
            return false;
        kill(pid_, SIGCONT);
        const int status = wait_for(0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Ends it where it stands.
    void let_go()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        wait_for(0);
        pid_ = -1;
    }

private:
    int wait_for(int options) const
    {
        int status = 0;
        while (waitpid(pid_, &status, options) < 0)
            if (errno != EINTR)
                throw std::runtime_error("waitpid");
        return status;
    }

    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace exectl_test
