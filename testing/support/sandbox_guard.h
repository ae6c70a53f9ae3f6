// Tests that use the system's absolute paths must never run on the host: this
// guard confirms that the process lives in the private namespace made by
// testing/sandbox/tarvo-sandbox.
#pragma once

#include <string>

namespace tarvo_test {

// Empty when the process runs inside the sandbox, otherwise the reason it does not.
std::string sandbox_problem();

}  // namespace tarvo_test
