// A local syslog socket for tests: binds a datagram or stream socket at a path
// (normally /dev/log inside the sandbox) and collects the messages it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo_test {

class SyslogListener {
public:
    enum class Kind { Datagram, Stream };

    explicit SyslogListener(std::string path = "/dev/log", Kind kind = Kind::Datagram);
    ~SyslogListener();
    SyslogListener(const SyslogListener&) = delete;
    SyslogListener& operator=(const SyslogListener&) = delete;

    // Every message received so far, as sent (a stream message without its
    // terminating NUL or newline).
    std::vector<std::string> messages() const;

    // Waits until at least `count` messages arrived or the timeout passed.
    std::vector<std::string> wait_for(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The messages that reached a datagram socket before this call: it sends a marker
    // there and waits for it (up to `timeout`; a marker that never comes throws). The
    // socket hands datagrams over in the order they arrived, so this answers "what was
    // logged, and nothing more?" without waiting out a timeout. The marker is dropped.
    std::vector<std::string> messages_before_marker(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Forgets what was received so far.
    void clear();

private:
    void serve();
    void add(std::string message);

    std::string path_;
    Kind kind_;
    int socket_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> messages_;
};

}  // namespace tarvo_test
