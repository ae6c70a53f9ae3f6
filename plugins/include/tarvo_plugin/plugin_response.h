// Response dictionaries of the scene plug-ins: {"code" i, "message" s, "data"}.
// These stay C++ (overloaded, so mangled): the whitelist library exports a plain C
// function of one of these names with other arguments, and a host that loads both
// must never bind one for the other.
#pragma once

#include <cstdint>

#include <glib.h>

#include "tarvo_scene/export.h"

// A decoded response; made by decode_plugin_response, released only by
// free_plugin_response.
struct PluginResponse {
    int32_t code;
    char* message;  // malloc'd copy, or NULL when the response had none (or an empty one)
    GVariant* data; // owned reference to the value boxed in a "v" "data" entry, or NULL
};

// Each encoder answers a new floating "a{sv}" that the caller takes over; a NULL
// message leaves "message" out.
TARVO_SCENE_CXX_EXPORT GVariant* encode_plugin_response(int32_t code, const char* message,
                                                        GVariant* data);
TARVO_SCENE_CXX_EXPORT GVariant* encode_plugin_response(int32_t code, const char* message,
                                                        int32_t data);
TARVO_SCENE_CXX_EXPORT GVariant* encode_plugin_response(int32_t code, const char* message,
                                                        const char* const* items,
                                                        uint64_t count);
TARVO_SCENE_CXX_EXPORT GVariant* encode_plugin_response(int32_t code, const char* message);
// Code 0 without a message reads "success".
TARVO_SCENE_CXX_EXPORT GVariant* encode_plugin_response_for_code(int32_t code,
                                                                 const char* message);

// NULL unless `response` is an "a{sv}" with an "i" "code"; `response` stays the caller's.
TARVO_SCENE_CXX_EXPORT PluginResponse* decode_plugin_response(GVariant* response);
TARVO_SCENE_CXX_EXPORT void free_plugin_response(PluginResponse* response);
