// The framework's interpreter library (libvextinterpreter.so.1), as we call it. It
// ships without a header of its own, so the four entry points are declared here.
// Each returns 0 on success; the names passed are only read during the call.
#pragma once

extern "C" {
int compileInitPolicy(void);
int deployPolicy(void);
int compileSectionPolicy(const char* scene, const char* section);
int modifyDynamicVariable(const char* scene, const char* name, int value);
}
