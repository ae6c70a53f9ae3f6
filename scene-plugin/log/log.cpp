// The scene half's system-log writer (RFC 3164 without a host name).
//
// No state survives a call: each message opens its own connection, so a restarted
// log daemon or a socket that appears later is picked up by the next message, and
// threads never share a descriptor.
#include "log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "unique_fd.h"

namespace scene {
namespace {

constexpr std::string_view identity = "scene-exectl-plugin";
constexpr int facility_syslog = 5 << 3;
constexpr std::array<const char*, 3> socket_paths{"/dev/log", "/var/run/syslog", "/var/run/log"};

struct Connection {
    UniqueFd fd{};
    bool stream = false;
};

int connect_unix(int fd, const char* path) noexcept {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Returns the connection, or sets `error` to the errno that ended the search.
Connection connect_to_log(int& error) noexcept {
    error = ENOENT;
    for (const char* path : socket_paths) {
        UniqueFd datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!datagram) {
            error = errno;
            return {};
        }
        int rc = connect_unix(datagram.get(), path);
        if (rc == 0) return {std::move(datagram), false};
        if (rc == ENOENT) continue;  // only a missing socket moves on to the next path
        if (rc != EPROTOTYPE) {
            error = rc;
            return {};
        }
        UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!stream) {
            error = errno;
            return {};
        }
        rc = connect_unix(stream.get(), path);
        if (rc == 0) return {std::move(stream), true};
        error = rc;
        return {};
    }
    return {};
}

// MSG_NOSIGNAL: a log daemon that went away must not kill the host process with SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void report(const char* what, int error) noexcept {
    std::fprintf(stderr, "err: %s: %s (os error %d)\n", what, std::strerror(error), error);
}

}  // namespace

// English month names by hand: strftime's %b would follow the process locale.
std::string syslog_timestamp(std::time_t when) {
    constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    return fmt::format("{} {:02} {:02}:{:02}:{:02}", months[static_cast<std::size_t>(utc.tm_mon) % 12],
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

int syslog_severity(LogLevel level) noexcept {
    switch (static_cast<std::uint8_t>(level)) {
        case 0: return 7;
        case 1: return 6;
        case 2: return 5;
        case 3: return 4;
        default: return 3;
    }
}

void log_message(LogLevel level, std::string_view message) noexcept {
    try {
        int error = 0;
        Connection connection = connect_to_log(error);
        if (!connection.fd) {
            report("cannot connect to the system log", error);
            return;
        }
        std::string line = fmt::format("<{}>{} {}[{}]: {}", facility_syslog + syslog_severity(level),
                                       syslog_timestamp(std::time(nullptr)), identity, ::getpid(), message);
        bool sent;
        if (connection.stream) {
            // A stream carries many records; the NUL marks where this one ends.
            line.push_back('\0');
            sent = send_all(connection.fd.get(), line.data(), line.size());
        } else {
            ssize_t n;
            do {
                n = ::send(connection.fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            sent = n >= 0;
        }
        if (!sent) report("cannot send to the system log", errno);
    } catch (...) {
        // Out of memory while formatting: the message is lost, the caller carries on.
        std::fputs("err: cannot format a system log message\n", stderr);
    }
}

}  // namespace scene
