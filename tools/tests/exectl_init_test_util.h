// Running exectl-init (and the helpers of the bus tests) as child processes: any
// argument 0, and an environment without a system bus unless one is given (plus any
// entries a test adds).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "stop_point.h"

namespace exectl_init_test {

namespace fs = std::filesystem;

using exectl_test::child_process;
using exectl_test::run_result;

// The test's environment less its system bus, or with `bus_address` as that bus, and
// with `extra_environment` ("NAME=value" each) added.
inline std::vector<std::string> service_environment(const std::optional<std::string> &bus_address = std::nullopt,
                                                    const std::vector<std::string> &extra_environment = {})
{
    std::vector<std::string> changes{bus_address ? "DBUS_SYSTEM_BUS_ADDRESS=" + *bus_address
                                                 : std::string("DBUS_SYSTEM_BUS_ADDRESS")};
    changes.insert(changes.end(), extra_environment.begin(), extra_environment.end());
    return exectl_test::test_environment(changes);
}

inline std::vector<std::string> service_argv(const std::vector<std::string> &arguments,
                                             const std::string &argv0 = EXECTL_INIT_PROGRAM)
{
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The service, started to stop itself before the `call`-th call of `function` (see
// stop_point.h).
inline child_process service_stopping_at(const std::string &function, int call)
{
    return child_process(EXECTL_INIT_PROGRAM, service_argv({}),
                         service_environment(std::nullopt, {tarvo_test::stop_point_preload(),
                                                            tarvo_test::stop_point_at(function, call)}));
}

// One run of the service with these arguments, no system bus and these additions to
// the environment.
inline run_result run_service(const std::vector<std::string> &arguments,
                              const std::vector<std::string> &extra_environment = {})
{
    return child_process(EXECTL_INIT_PROGRAM, service_argv(arguments), service_environment(std::nullopt, extra_environment))
        .wait();
}

}  // namespace exectl_init_test
