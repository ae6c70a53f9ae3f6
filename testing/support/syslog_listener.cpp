/*
 * Binds a Unix socket at the path and runs one thread that polls it alongside a stop pipe,
 * appending each received message to a mutex-guarded list and waking waiters. Datagrams become
 * messages whole; stream connections are split at NUL or newline. The destructor writes to the
 * pipe, joins the thread, then closes and unlinks.
 */
#include "syslog_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tarvo_test {

SyslogListener::SyslogListener(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
    ::unlink(path_.c_str());
    socket_ = ::socket(AF_UNIX, (kind_ == Kind::Datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path longer than sun_path less one byte is cut short, keeping the terminating NUL from the
    // zeroed address.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("bind " + path_ + ": " + std::strerror(errno));
    if (kind_ == Kind::Stream && ::listen(socket_, 16) != 0)
        throw std::runtime_error("listen: " + std::string(std::strerror(errno)));
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    thread_ = std::thread([this] { serve(); });
}

SyslogListener::~SyslogListener() {
    char byte = 0;
    // One byte on the pipe makes poll report fds[0] ready, so serve breaks out of its loop and
    // join can return.
    ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
    (void)ignored;
    thread_.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    ::close(socket_);
    ::unlink(path_.c_str());
}

void SyslogListener::add(std::string message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so woken waiters need not block on it at once.
    arrived_.notify_all();
}

void SyslogListener::serve() {
    // Index 0 is the stop pipe and 1 the bound socket; accepted stream connections are appended
    // from index 2 on.
    std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {socket_, POLLIN, 0}};
    std::map<int, std::string> pending;  // stream connections and their unfinished text
    for (;;) {
        for (auto& fd : fds) fd.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping takes precedence over input still waiting on the socket or connections, which
        // is never read.
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN) {
            if (kind_ == Kind::Datagram) {
                char buffer[65536];
                ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
                // A zero-length datagram is recorded as an empty message.
                if (n >= 0) add(std::string(buffer, static_cast<std::size_t>(n)));
            } else {
                int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    fds.push_back({connection, POLLIN, 0});
                    pending[connection];
                }
            }
        }
        for (std::size_t i = 2; i < fds.size();) {
            if (fds[i].revents == 0) { ++i; continue; }
            int fd = fds[i].fd;
            char buffer[4096];
            ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                std::string& text = pending[fd];
                text.append(buffer, static_cast<std::size_t>(n));
                // Stream senders end each message with a NUL (or a newline).
                std::size_t end;
                // Example: pending text "a\0b\nc" yields the messages "a" and "b" and keeps "c"
                // pending.
                while ((end = text.find_first_of(std::string("\0\n", 2))) != std::string::npos) {
                    add(text.substr(0, end));
                    text.erase(0, end + 1);
                }
                ++i;
                continue;
            }
            // A recv of 0 (the peer closed) or an error ends the connection, and any unterminated
            // text becomes a last message. Index i is not advanced, since erase shifts the next
            // descriptor into its place.
            if (!pending[fd].empty()) add(pending[fd]);
            pending.erase(fd);
            ::close(fd);
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

std::vector<std::string> SyslogListener::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> SyslogListener::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
}

std::vector<std::string> SyslogListener::messages_before_marker(std::chrono::milliseconds timeout) {
    static std::atomic<unsigned> markers{0};
    // The counter, shared by all listeners, makes each marker differ from every earlier one.
    const std::string marker = "\x01tarvo-test-marker " + std::to_string(++markers);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    ssize_t sent = ::sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&address),
                            sizeof(address));
    // errno is saved before close, which could overwrite it.
    int send_error = errno;
    ::close(fd);
    if (sent < 0) throw std::runtime_error("sendto " + path_ + ": " + std::strerror(send_error));

    std::unique_lock lock(mutex_);
    auto position = [&] { return std::find(messages_.begin(), messages_.end(), marker); };
    // The wait returns false only when the timeout passed with the marker still absent.
    if (!arrived_.wait_for(lock, timeout, [&] { return position() != messages_.end(); }))
        throw std::runtime_error("the marker never reached " + path_);
    auto at = position();
    std::vector<std::string> before(messages_.begin(), at);
    // The messages before the marker are copied out but stay in the list; only the marker itself
    // is removed.
    messages_.erase(at);
    return before;
}

void SyslogListener::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}  // namespace tarvo_test
