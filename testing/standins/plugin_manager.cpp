// Test stand-in for the scene plug-in manager (libtarvo_scene_pluginmgr.so.0).
// Built twice: with the merge entry point, and without it (for the lookup failure).
#include "call_log.h"

#include <string>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef STANDIN_WITH_MERGE_ENTRY
STANDIN_EXPORT int tarvo2_scene_plugin_merge_policy(const char* scene) {
    tarvo_standin::record_call(std::string("tarvo2_scene_plugin_merge_policy ") + scene);
    return tarvo_standin::result_for("tarvo2_scene_plugin_merge_policy");
}
#else
STANDIN_EXPORT int tarvo2_scene_plugin_unrelated_entry(void) { return 0; }
#endif
