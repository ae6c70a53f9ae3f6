// The shutdown inhibitor, seen from logind's side: a private system bus with logind's
// mock (python3-dbusmock), the service held at its first open of its scan list (the
// inhibitor is taken before the lists are read) by a fanotify permission gate while
// the test asks the mock for its inhibitors. And the bus reached by a service that
// cannot start the threads it wants.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "exectl_init_test_util.h"
#include "exectl_wlist_db.h"
#include "exectl_xattr.h"
#include "label_test_util.h"
#include "open_gate.h"
#include "stop_point.h"
#include "wlist_data_test_util.h"

namespace {

using namespace exectl_init_test;
using namespace std::chrono_literals;

const fs::path bus_dir = "/run/exectl-init-test-bus";
const std::string bus_address = "unix:path=" + (bus_dir / "socket").string();

struct inhibitor {
    std::string what, who, why, mode;
    bool operator==(const inhibitor &) const = default;
};

std::ostream &operator<<(std::ostream &os, const inhibitor &held)
{
    return os << "{" << held.what << ", \"" << held.who << "\", " << held.why << ", " << held.mode << "}";
}

template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A system bus of the test's own with logind's mock on it.
class private_system_bus {
public:
    private_system_bus()
    {
        label_test::write_file(bus_dir / "system.conf",
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>system</type><listen>" + bus_address + "</listen>"
                               "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                               "</policy></busconfig>\n");
        daemon_.emplace("/usr/bin/dbus-daemon",
                        std::vector<std::string>{"dbus-daemon", "--config-file=" + (bus_dir / "system.conf").string(),
                                                 "--nofork"},
                        service_environment());
        if (!wait_until([] { return fs::exists(bus_dir / "socket"); }))
            throw std::runtime_error("the private bus did not start");
        logind_.emplace("/usr/bin/python3",
                        std::vector<std::string>{"python3", "-m", "dbusmock", "--system", "--template", "logind"},
                        service_environment(bus_address));
        connection_ = QDBusConnection::connectToBus(QString::fromStdString(bus_address), "exectl-init-test");
        if (!wait_until([this] {
                return connection_.interface()->isServiceRegistered("org.freedesktop.login1").value();
            }))
            throw std::runtime_error("logind's mock did not start");
    }
    ~private_system_bus() { QDBusConnection::disconnectFromBus("exectl-init-test"); }

    std::vector<inhibitor> inhibitors()
    {
        const QDBusMessage reply = connection_.call(QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw std::runtime_error("ListInhibitors: " + reply.errorMessage().toStdString());
        std::vector<inhibitor> result;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            result.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return result;
    }

private:
    std::optional<child_process> daemon_;
    std::optional<child_process> logind_;
    QDBusConnection connection_{""};
};

// A case with the private bus (the test reaches it through Qt, so a Qt application
// lives as long), a fresh database, the list directory and the flag that lets the
// labelling library write lists.
class ExectlInitBus : public testing::Test {
protected:
    ExectlInitBus()
    {
        wlist_test::create_database();
        label_test::write_file("/etc/zrexectl/.control", "1\n");
        fs::create_directories("/etc/zrexectl/tmp");
    }

private:
    int argc_ = 1;
    char name_[sizeof "exectl_init_bus_test"] = "exectl_init_bus_test";
    char *argv_[2] = {name_, nullptr};
    QCoreApplication application_{argc_, argv_};

protected:
    private_system_bus bus;
};

TEST_F(ExectlInitBus, HoldsTheShutdownInhibitorWhileItWorksAndReleasesItAfter)
{
    label_test::write_file("/opt/bus/run.sh", "echo\n");

    // Started under its own path, and with an empty argument vector (which this
    // kernel turns into one empty argument 0): a fixed name stands in.
    for (const auto &[argv0, who] : {std::pair<std::string, std::string>{EXECTL_INIT_PROGRAM, EXECTL_INIT_PROGRAM},
                                     {"", "exectl-init"}}) {
        SCOPED_TRACE("argument 0 \"" + argv0 + "\"");
        label_test::PathArray paths({"/opt/bus/run.sh"});
        ASSERT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), 0);
        tools_test::open_gate gate({"/etc/zrexectl/tmp/scan_up_list"}, tools_test::open_gate::hold_first_open());
        child_process service(EXECTL_INIT_PROGRAM, service_argv({}, argv0), service_environment(bus_address));

        ASSERT_EQ(gate.wait_held(), service.pid());
        EXPECT_EQ(bus.inhibitors(), (std::vector<inhibitor>{{"shutdown", who, "zemra exectl init", "block"}}));
        gate.release();

        EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
        EXPECT_TRUE(wait_until([&] { return bus.inhibitors().empty(); }, 2s));
        EXPECT_EQ(wlist_test::table_rows().size(), 1u);
        EXPECT_FALSE(fs::exists("/etc/zrexectl/tmp/scan_up_list"));
    }
}

// Qt waits forever for a bus thread that could not be started. A service at its limit
// of threads or of address space ends all the same, on the threads it could start, and
// never leaves its lock held.
struct limit_case {
    const char *name;
    std::vector<std::string> environment;  // added to the service's
    std::vector<std::string> prlimit;      // its limits, when any
};

void PrintTo(const limit_case &limits, std::ostream *os) { *os << limits.name; }

// Too short an address space may not even let the program load: the dynamic loader
// cannot map its libraries, says so and exits with 127 before main, so nothing ran.
bool could_not_load(const run_result &result)
{
    return result.status == 127 && result.err.find(": error while loading shared libraries: ") != std::string::npos;
}

class ExectlInitLimits : public ExectlInitBus, public testing::WithParamInterface<limit_case> {};

TEST_P(ExectlInitLimits, TheServiceEndsAndKeepsOrWritesItsRows)
{
    // Enough files for a pool of every processor.
    std::vector<std::string> scripts;
    for (int i = 0; i < 64; ++i) {
        scripts.push_back("/opt/limits/run" + std::to_string(i) + ".sh");
        label_test::write_file(scripts.back(), "echo " + std::to_string(i) + "\n");
    }
    label_test::PathArray paths(scripts);
    ASSERT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), 0);

    std::vector<std::string> command{"prlimit"};
    command.insert(command.end(), GetParam().prlimit.begin(), GetParam().prlimit.end());
    command.insert(command.end(), {"--", EXECTL_INIT_PROGRAM});
    child_process service("/usr/bin/prlimit", command, service_environment(bus_address, GetParam().environment));

    ASSERT_TRUE(service.wait_ended());
    const run_result result = service.wait();
    if (could_not_load(result))
        GTEST_SKIP() << "the service could not load under this limit: " << result.err;
    // Once it ran, it ends well however little it is given: a signal, an abort or a
    // failure status is a crash.
    ASSERT_EQ(result.status, 0) << result;
    const bool kept = fs::exists("/etc/zrexectl/tmp/scan_up_list");
    EXPECT_EQ(wlist_test::table_rows().size(), kept ? 0u : scripts.size());
    EXPECT_TRUE(bus.inhibitors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitLimits,
    testing::Values(
        limit_case{"NoThreadAtAll", {tarvo_test::stop_point_preload(), tarvo_test::threads_fail_from(1)}, {}},
        limit_case{"NoThreadAfterTheFirst", {tarvo_test::stop_point_preload(), tarvo_test::threads_fail_from(2)}, {}},
        limit_case{"NoThreadAfterTheFourth", {tarvo_test::stop_point_preload(), tarvo_test::threads_fail_from(5)}, {}},
        limit_case{"AddressSpace64MiB", {}, {"--as=67108864"}},
        limit_case{"AddressSpace128MiB", {}, {"--as=134217728"}},
        limit_case{"AddressSpace192MiB", {}, {"--as=201326592"}},
        limit_case{"AddressSpace256MiB", {}, {"--as=268435456"}},
        limit_case{"AddressSpace320MiB", {}, {"--as=335544320"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
