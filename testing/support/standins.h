// Access to the stand-in interpreter library and plug-in manager from tests:
// their call log, the results they return, and placing the plug-in manager where
// the scene libraries look for it.
#pragma once

#include <string>
#include <vector>

namespace tarvo_test {

// The calls recorded so far, one line each ("compileSectionPolicy scene section").
std::vector<std::string> standin_calls();
void clear_standin_calls();

// Makes the stand-in entry point `name` return `result` from now on.
void set_standin_result(const std::string& name, int result);

enum class PluginManager { WithMergeEntry, WithoutMergeEntry };
// Copies the chosen stand-in to <directory>/libtarvo_scene_pluginmgr.so.0
// ("/usr/lib/aarch64-linux-gnu" or "/usr/lib64").
void install_plugin_manager(const std::string& directory = "/usr/lib/aarch64-linux-gnu",
                            PluginManager variant = PluginManager::WithMergeEntry);

}  // namespace tarvo_test
