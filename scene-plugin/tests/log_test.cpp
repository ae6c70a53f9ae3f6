// The system-log writer against real Unix sockets bound inside the sandbox.
#include "log.h"

#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using scene::LogLevel;
using scene::log_message;
using tarvo_test::SyslogListener;

// A bare socket, read after the call: shows the exact bytes, NUL terminators included.
class RawLogSocket {
public:
    // Any leftover file at the path is unlinked first so that bind does not fail on a name left by
    // an earlier test; a failed bind is recorded with ADD_FAILURE but construction still finishes.
    RawLogSocket(const std::string& path, int type) : path_(path) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than sun_path is copied, so the last byte stays zero from the
        // value-initialised address and the path is always terminated.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ADD_FAILURE() << "bind " << path;
        // Only a stream socket needs listen; a datagram socket queues what is sent to it as soon
        // as it is bound.
        if (type == SOCK_STREAM) ::listen(fd_, 4);
    }
    // Closing and unlinking here lets the next test bind the same well-known path again.
    ~RawLogSocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // The datagrams waiting, each as sent.
    std::vector<std::string> datagrams() const {
        // This drains without blocking, so it only sees what log_message queued before it
        // returned; each recv yields exactly one datagram, so record boundaries are kept.
        std::vector<std::string> received;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0) received.emplace_back(buffer, n);
        return received;
    }
    // Everything one finished stream connection carried.
    std::string stream_bytes() const {
        // accept4 blocks until the writer connects, and the read loop stops only at end of file,
        // so this returns after the writer has closed its end.
        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(connection, buffer, sizeof(buffer))) > 0) bytes.append(buffer, n);
        ::close(connection);
        return bytes;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// For example, priority 44 gives "<44>".
std::string expected_prefix(int priority) { return "<" + std::to_string(priority) + ">"; }

// Only the end of a line is fixed by this helper, because the timestamp in front of the identity
// changes from run to run.
std::string line_tail(const std::string& message) {
    return " scene-exectl-plugin[" + std::to_string(::getpid()) + "]: " + message;
}

// The expected priorities are 40 plus a severity; a level counts down from 7, so level 3 gives 44,
// the same priority the Warning test below expects.
TEST(SceneLogMessage, PriorityIsSyslogFacilityPlusSeverityOfLevel) {
    struct Case { int level; int priority; };
    // Every level from 4 upward, including the out-of-range 5, 200 and 255, is expected to clamp
    // to 43.
    const Case cases[] = {{0, 47}, {1, 46}, {2, 45}, {3, 44}, {4, 43}, {5, 43}, {200, 43}, {255, 43}};
    SyslogListener listener;
    // All messages are sent before any wait; the listener then has to return them in the order
    // they were sent.
    for (const Case& c : cases) log_message(static_cast<LogLevel>(c.level), "level " + std::to_string(c.level));
    auto lines = listener.wait_for(std::size(cases));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = lines[i];
        // rfind with a start position of 0 matches only at index 0, so this is a starts-with
        // check.
        EXPECT_EQ(line.rfind(expected_prefix(cases[i].priority), 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(line_tail("level " + std::to_string(cases[i].level)))) << line;
    }
}

// The regex allows nothing between the timestamp and the identity, so any host name in the line
// makes it fail.
TEST(SceneLogMessage, LineHasUtcTimestampIdentityAndPidWithoutHostName) {
    SyslogListener listener;
    std::time_t before = std::time(nullptr);
    log_message(LogLevel::Warning, "caller auth failed: /usr/bin/foo");
    auto lines = listener.wait_for(1);
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(lines.size(), 1u);

    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match,
                                 std::regex(R"(<44>([A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d) scene-exectl-plugin\[(\d+)\]: )"
                                            R"(caller auth failed: /usr/bin/foo)")))
        << lines[0];
    EXPECT_EQ(match[2].str(), std::to_string(::getpid()));
    std::string stamp = match[1].str();
    // Either bracketing second is accepted, because the clock can tick between reading before and
    // formatting the line.
    EXPECT_TRUE(stamp == scene::syslog_timestamp(before) || stamp == scene::syslog_timestamp(after)) << stamp;
}

// Each expected text is UTC; with TZ set, the call at time 0 would read "Jan 01 05:30:00" if local
// time reached the output.
TEST(SceneLogTimestamp, EnglishMonthZeroPaddedDayUtc) {
    struct Case { std::time_t when; const char* text; };
    const Case cases[] = {
        {1709802302, "Mar 07 09:05:02"},  // 2024-03-07T09:05:02Z
        {0, "Jan 01 00:00:00"},
        {1704067199, "Dec 31 23:59:59"},  // 2023-12-31T23:59:59Z
        {1696291200, "Oct 03 00:00:00"},  // 2023-10-03T00:00:00Z
        {1709164800, "Feb 29 00:00:00"},  // 2024-02-29T00:00:00Z
    };
    // A non-UTC zone must not leak into the line.
    ::setenv("TZ", "Asia/Kolkata", 1);
    ::tzset();
    // TZ is unset only after the loop; EXPECT_EQ does not return early, so the zone is always
    // restored.
    for (const Case& c : cases) EXPECT_EQ(scene::syslog_timestamp(c.when), c.text) << c.when;
    ::unsetenv("TZ");
    ::tzset();
}

// The embedded newline stays inside the single datagram, and ends_with on the message tail shows
// that no line end was appended.
TEST(SceneLogMessage, DatagramIsOneRecordWithoutLineEndEvenWithEmbeddedNewline) {
    RawLogSocket socket("/dev/log", SOCK_DGRAM);
    log_message(LogLevel::Info, "first line\nsecond line");
    auto datagrams = socket.datagrams();
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].rfind("<46>", 0), 0u);
    EXPECT_TRUE(datagrams[0].ends_with(line_tail("first line\nsecond line"))) << datagrams[0];
}

// On a stream the record is framed by exactly one trailing NUL, and no other NUL may appear before
// it.
TEST(SceneLogMessage, StreamSocketGetsTheLineFollowedByOneNul) {
    RawLogSocket socket("/dev/log", SOCK_STREAM);
    log_message(LogLevel::Error, "deploy failed");
    std::string bytes = socket.stream_bytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');
    // The terminator is removed so that the remaining checks see only the line itself.
    std::string line = bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(line.rfind("<43>", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(line_tail("deploy failed"))) << line;
}

// The Notice line starts with "<45>" and sorts before the Debug line "<47>", so after sorting the
// index order is fixed.
TEST(SceneLogMessage, StreamListenerReceivesEachMessageOnItsOwnConnection) {
    SyslogListener listener("/dev/log", SyslogListener::Kind::Stream);
    log_message(LogLevel::Notice, "one");
    log_message(LogLevel::Debug, "two");
    auto lines = listener.wait_for(2);
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end());  // two connections may be accepted in either order
    EXPECT_TRUE(lines[0].starts_with("<45>") && lines[0].ends_with(line_tail("one"))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("<47>") && lines[1].ends_with(line_tail("two"))) << lines[1];
}

// In each pass only the named socket exists, so the message can only arrive if every path before
// it is passed over.
TEST(SceneLogMessage, MissingSocketsAreSkippedInOrder) {
    for (const char* path : {"/var/run/syslog", "/var/run/log"}) {
        SCOPED_TRACE(path);
        SyslogListener listener(path);
        log_message(LogLevel::Info, "fallback");
        auto lines = listener.wait_for(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(line_tail("fallback")));
    }
}

// The later path is bound first, which shows that binding order does not matter and only the path
// order does.
TEST(SceneLogMessage, FirstExistingSocketWinsOverLaterOnes) {
    SyslogListener second("/var/run/syslog");
    SyslogListener first("/dev/log");
    log_message(LogLevel::Info, "to the first");
    EXPECT_EQ(first.wait_for(1).size(), 1u);
    log_message(LogLevel::Info, "marker");
    // The second listener is checked only after the first has received both messages.
    EXPECT_EQ(first.wait_for(2).size(), 2u);
    EXPECT_TRUE(second.messages().empty());
}

// With no socket present, exactly one line starting with "err: " reaches stderr, and the message
// text itself is left out.
TEST(SceneLogMessage, NoSocketWritesErrToStderrAndTheNextCallTriesAgain) {
    testing::internal::CaptureStderr();
    log_message(LogLevel::Error, "lost");
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.rfind("err: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(output.ends_with("\n"));
    EXPECT_EQ(output.find("lost"), std::string::npos) << "the message is dropped, not echoed";

    // The listener appears only after the failure; receiving "found" shows that no failed state is
    // remembered between calls.
    SyslogListener listener;
    log_message(LogLevel::Error, "found");
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(line_tail("found")));
}

TEST(SceneLogMessage, SocketThatRefusesTheConnectionIsAFailureNotSkipped) {
    // A socket file whose daemon is gone: the log exists but is down, so the
    // message must not wander off to another socket.
    int stale = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string("/dev/log").copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Closing the bound descriptor leaves the socket file on disk with nobody reading, so
    // connecting to it is refused rather than reported as missing.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);

    RawLogSocket later("/var/run/syslog", SOCK_DGRAM);
    testing::internal::CaptureStderr();
    log_message(LogLevel::Error, "refused");
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.rfind("err: ", 0), 0u) << output;
    // A refused connection must count as a failure, so the later socket has to stay empty.
    EXPECT_TRUE(later.datagrams().empty());
}

TEST(SceneLogMessage, LongMessageOverStreamArrivesWhole) {
    RawLogSocket socket("/dev/log", SOCK_STREAM);
    std::string message(300000, 'x');
    // Read concurrently: a message this size does not fit the socket buffer.
    std::string bytes;
    // The reader starts before the write, because a 300000-byte message blocks the writer until
    // someone drains the connection.
    std::thread reader([&] { bytes = socket.stream_bytes(); });
    log_message(LogLevel::Info, message);
    reader.join();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');
    EXPECT_TRUE(bytes.substr(0, bytes.size() - 1).ends_with(line_tail(message)));
}

}  // namespace
