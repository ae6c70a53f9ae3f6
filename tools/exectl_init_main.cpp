// exectl-init: run once at system start-up to turn waiting scan lists into whitelist
// rows. The exit status is 0 whatever happened; failures go to the system log.
#include <getopt.h>
#include <syslog.h>

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "exectl_init_proc.h"

int main(int argc, char **argv)
{
    static const option long_options[] = {
        {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    bool debug = false;
    // -h is accepted and does nothing; getopt_long itself diagnoses unknown options.
    for (int option; (option = getopt_long(argc, argv, "h", long_options, nullptr)) != -1;) {
        if (option == 'd') {
            std::puts("debug enabled");
            debug = true;
        }
    }

    try {
        QCoreApplication application(argc, argv);
        ExectlInitProc proc;
        proc.set_proc(argv[0]);
        proc.set_debug(debug);
        proc.run_init();
    } catch (const std::exception &error) {
        syslog(LOG_ERR, "the whitelist service stopped: %s", error.what());
    }
    return 0;
}
