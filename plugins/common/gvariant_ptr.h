// Owning handles for the GLib values the plug-in units release on every path.
#pragma once

#include <memory>

#include <glib.h>

namespace scene_plugin_detail {

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

}  // namespace scene_plugin_detail
