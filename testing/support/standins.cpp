/*
 * Works through files in /run/tarvo-standins/: the call log is read line by line or removed, each
 * entry point's result is written to <name>.result, and the chosen plug-in manager library is
 * copied into place, replacing any earlier copy.
 */
#include "standins.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvo_test {

namespace {
const std::string kDirectory = "/run/tarvo-standins/";
}

std::vector<std::string> standin_calls() {
    std::ifstream in(kDirectory + "calls.log");
    std::vector<std::string> lines;
    // A missing log opens as a failed stream, so the loop ends at once and yields an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void clear_standin_calls() { std::filesystem::remove(kDirectory + "calls.log"); }

void set_standin_result(const std::string& name, int result) {
    std::filesystem::create_directories(kDirectory);
    std::ofstream(kDirectory + name + ".result") << result;
}

void install_plugin_manager(const std::string& directory, PluginManager variant) {
    const char* source = variant == PluginManager::WithMergeEntry ? TARVO_STANDIN_PLUGINMGR
                                                                  : TARVO_STANDIN_PLUGINMGR_WITHOUT_ENTRY;
    std::filesystem::create_directories(directory);
    std::filesystem::copy_file(source, directory + "/libtarvo_scene_pluginmgr.so.0",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tarvo_test
