// Shared by the stand-ins: every call is appended as one line to a call log
// that tests read back, and each entry point returns a result a test can set.
#pragma once

#include <string>

namespace tarvo_standin {

// Appends "<name> <arg> <arg>...\n" to /run/tarvo-standins/calls.log.
void record_call(const std::string& line);

// The value of /run/tarvo-standins/<name>.result, or 0 when there is none.
int result_for(const char* name);

}  // namespace tarvo_standin
