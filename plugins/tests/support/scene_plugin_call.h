// Calling a scene plug-in function as a host does, and the printed responses the
// plug-in tests compare.
#pragma once

#include <cstdint>
#include <string>

#include <glib.h>

#include "gvariant_test_util.h"

namespace plugin_test {

using PluginFunction = GVariant* (*)(GVariant*, GVariant*);

inline std::string addon_text(const char* scene, uint32_t sync)
{
    return std::string("{'scene': <'") + scene + "'>, 'sync': <uint32 " + std::to_string(sync) + ">}";
}

// The host's own references to request and addon, dropped afterwards; the response
// printed. A NULL text stands for a NULL value.
inline std::string call_printed(PluginFunction function, const char* params, const char* addon)
{
    Owned request = params != nullptr ? parse(params) : nullptr;
    Owned addon_value = addon != nullptr ? parse(addon) : nullptr;
    return print(response(function(request.get(), addon_value.get())).get());
}

inline std::string answer(int code, const char* message)
{
    return "{'code': <" + std::to_string(code) + ">, 'message': <'" + message + "'>}";
}

inline std::string value(int data)
{
    return "{'code': <0>, 'message': <'success'>, 'data': <" + std::to_string(data) + ">}";
}

inline std::string listed(const char* strings)
{
    return std::string("{'code': <0>, 'message': <'get policy success'>, 'data': <") + strings + ">}";
}

}  // namespace plugin_test
