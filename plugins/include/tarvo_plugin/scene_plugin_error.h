// The per-scene error table and addon decoding of the scene plug-ins. Each scene
// namespace gets the same declarations by including scene_plugin_error.inc inside
// it, and the same definitions from the shared unit, so no scene keeps a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <glib.h>

#include "tarvo_scene/addon_info.h"
#include "tarvo_scene/export.h"
