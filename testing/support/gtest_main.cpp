// GoogleTest entry point for every test program: refuses to run outside the
// sandbox, so no test can ever write the host's /etc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sandbox_guard.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool listing_only = testing::GTEST_FLAG(list_tests);
    std::string problem = tarvo_test::sandbox_problem();
    if (!listing_only && !problem.empty()) {
        std::fprintf(stderr, "refusing to run outside the test sandbox: %s\n"
                             "run it as: testing/sandbox/tarvo-sandbox %s\n",
                     problem.c_str(), argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
