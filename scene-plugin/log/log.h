// The scene half's system-log writer: one RFC 3164 line per message over a fresh
// connection to the local syslog socket.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace scene {

// Any value above Error is logged as an error too.
enum class LogLevel : std::uint8_t {
    Debug = 0,
    Info = 1,
    Notice = 2,
    Warning = 3,
    Error = 4,
};

// The syslog severity (RFC 5424 numbering) a level is sent with.
[[nodiscard]] int syslog_severity(LogLevel level) noexcept;

// "Mmm DD HH:MM:SS" in UTC with English month names and a zero-padded day,
// whatever the process locale.
[[nodiscard]] std::string syslog_timestamp(std::time_t when);

// Sends `message` unchanged (embedded line breaks included) to the first of
// "/dev/log", "/var/run/syslog", "/var/run/log" that exists. When no connection
// can be made, "err: " and the reason go to standard error and the message is
// dropped. Never fails its caller and never throws.
void log_message(LogLevel level, std::string_view message) noexcept;

}  // namespace scene
