// Test stand-in for the framework's interpreter library (libvextinterpreter.so.1).
// It compiles nothing: it records each call with its arguments and returns the
// result a test chose.
#include "call_log.h"

#include <string>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT int compileInitPolicy(void) {
    tarvo_standin::record_call("compileInitPolicy");
    return tarvo_standin::result_for("compileInitPolicy");
}

STANDIN_EXPORT int deployPolicy(void) {
    tarvo_standin::record_call("deployPolicy");
    return tarvo_standin::result_for("deployPolicy");
}

STANDIN_EXPORT int compileSectionPolicy(const char* scene, const char* section) {
    tarvo_standin::record_call(std::string("compileSectionPolicy ") + scene + " " + section);
    return tarvo_standin::result_for("compileSectionPolicy");
}

STANDIN_EXPORT int modifyDynamicVariable(const char* scene, const char* name, int value) {
    tarvo_standin::record_call(std::string("modifyDynamicVariable ") + scene + " " + name + " " +
                               std::to_string(value));
    return tarvo_standin::result_for("modifyDynamicVariable");
}
