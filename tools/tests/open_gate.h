// A fanotify permission gate: every open of the marked files or directories waits until
// the test has decided on it, so a test can act at an exact point of another process's
// work (after its n-th open of the database, say), can make an open fail, and can hold a
// process inside its open for as long as the test needs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tools_test {

class open_gate {
public:
    // `decide` sees the opened path and the opening process; true lets the open go on.
    // Opens by the test process itself always go on.
    using decision = std::function<bool(const std::string &path, pid_t pid)>;

    enum class verdict { allow, deny, hold };
    // As `decision`, and `hold` keeps the opening process waiting until release().
    using holding_decision = std::function<verdict(const std::string &path, pid_t pid)>;

    // A decision that holds the first open by another process and lets every later one go.
    static holding_decision hold_first_open() {
        return [held = false](const std::string &, pid_t) mutable {
            return std::exchange(held, true) ? verdict::allow : verdict::hold;
        };
    }

    // False (with nothing set up) where the kernel offers no permission events.
    static bool available() {
        int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }

    open_gate(const std::vector<std::filesystem::path> &files, decision decide)
        : open_gate(files, holding_decision([decide = std::move(decide)](const std::string &path, pid_t pid) {
              return decide(path, pid) ? verdict::allow : verdict::deny;
          })) {}

    open_gate(const std::vector<std::filesystem::path> &files, holding_decision decide) : decide_(std::move(decide)) {
        group_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (group_ < 0 || stop_ < 0)
            throw std::runtime_error("fanotify_init");
        for (const auto &file : files)
            if (fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, file.c_str()) != 0)
                throw std::runtime_error("fanotify_mark " + file.string());
        thread_ = std::thread([this] { serve(); });
    }
    ~open_gate() {
        const std::uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        release();
        close(group_);
        close(stop_);
    }
    open_gate(const open_gate &) = delete;
    open_gate &operator=(const open_gate &) = delete;

    // Waits until an open is held; the holding process, or -1 when none came within
    // `limit` (a bound against a hung test, not a synchronisation).
    pid_t wait_held(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        if (!held_changed_.wait_for(lock, limit, [this] { return !held_.empty(); }))
            return -1;
        return held_.front().pid;
    }

    // Lets every held open go on.
    void release() {
        std::lock_guard lock(mutex_);
        for (const held_open &open : held_)
            respond(open.fd, true);
        held_.clear();
    }

private:
    void serve() {
        pollfd fds[2] = {{group_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
            if (fds[1].revents & POLLIN)
                return;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t got = read(group_, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got))
                answer(*event);
        }
    }

    void answer(const fanotify_event_metadata &event) {
        if (event.fd < 0)
            return;
        char path[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(event.fd);
        (void)!readlink(link.c_str(), path, sizeof path - 1);
        const verdict decided = event.pid == getpid() ? verdict::allow : decide_(path, event.pid);
        if (decided == verdict::hold) {
            std::lock_guard lock(mutex_);
            held_.push_back({event.fd, event.pid});
            held_changed_.notify_all();
            return;
        }
        respond(event.fd, decided == verdict::allow);
    }

    void respond(int fd, bool allow) {
        fanotify_response response{fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
        (void)!write(group_, &response, sizeof response);
        close(fd);
    }

    struct held_open {
        int fd;
        pid_t pid;
    };

    holding_decision decide_;
    std::mutex mutex_;
    std::condition_variable held_changed_;
    std::vector<held_open> held_;
    int group_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace tools_test
