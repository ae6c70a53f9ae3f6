// Clearing a scene tree's change marks, for the round trips of the reader's test and
// fuzzer: the marks are read but never written, so a tree read back from its written
// form equals the original only once the original's marks are cleared. Header-only
// and free of the test framework, so the fuzzer (built apart, with clang) shares it.
#pragma once

#include "policy.h"

namespace records_test {

inline void clear_change_marks(scene::ModuleMap& modules) {
    for (auto& [name, module] : modules) {
        module.enable_dyn_changed = false;
        module.section_changed = false;
        clear_change_marks(module.modules);
    }
}

}  // namespace records_test
