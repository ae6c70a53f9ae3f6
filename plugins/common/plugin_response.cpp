// Encoding and decoding of the scene plug-ins' response dictionaries.
#include "tarvo_plugin/plugin_response.h"

#include <cstdlib>
#include <cstring>

#include "gvariant_ptr.h"
#include "tarvo_plugin/glib_helper.h"

namespace {

// "code" always comes first and "message" second: hosts print responses as they are.
glib_helper::DictBuilder response_head(int32_t code, const char* message)
{
    glib_helper::DictBuilder builder;
    // addString skips a NULL message, so such a response has no "message" entry at all.
    builder.addInt32("code", code).addString("message", message);
    return builder;
}

}  // namespace

GVariant* encode_plugin_response(int32_t code, const char* message, GVariant* data)
{
    // A NULL `data` adds no "data" entry; otherwise it is boxed once more inside the dictionary.
    return response_head(code, message).addVariant("data", data).build();
}

GVariant* encode_plugin_response(int32_t code, const char* message, int32_t data)
{
    return response_head(code, message).addInt32("data", data).build();
}

GVariant* encode_plugin_response(int32_t code, const char* message, const char* const* items,
                                 uint64_t count)
{
    return response_head(code, message)
        .addStringArray("data", items, static_cast<int64_t>(count))
        .build();
}

GVariant* encode_plugin_response(int32_t code, const char* message)
{
    return response_head(code, message).build();
}

GVariant* encode_plugin_response_for_code(int32_t code, const char* message)
{
    // Only a zero code without a message gets "success"; a failing code without one gets no
    // message entry.
    if (code == 0 && message == nullptr) {
        return encode_plugin_response(0, "success");
    }
    return encode_plugin_response(code, message);
}

PluginResponse* decode_plugin_response(GVariant* response)
{
    auto view = glib_helper::DictView::init(response);
    if (!view) {
        return nullptr;
    }
    const auto code = view->getInt32("code");
    // A response without an int32 "code", or one that is not an a{sv}, does not decode.
    if (!code) {
        return nullptr;
    }
    // An empty message decodes as a NULL `message`.
    const auto message = view->getString("message");
    scene_plugin_detail::GVariantPtr data(view->getVariant("data"));

    // malloc'd, not new'd: free_plugin_response is the only way back, and hosts
    // written in C may hand it on.
    auto* decoded = static_cast<PluginResponse*>(std::malloc(sizeof(PluginResponse)));
    if (decoded == nullptr) {
        return nullptr;
    }
    decoded->code = *code;
    decoded->message = nullptr;
    decoded->data = nullptr;
    if (message) {
        // One byte more than the text, for its terminating NUL.
        decoded->message = static_cast<char*>(std::malloc(message->size() + 1));
        if (decoded->message == nullptr) {
            std::free(decoded);
            return nullptr;
        }
        std::memcpy(decoded->message, message->c_str(), message->size() + 1);
    }
    // The record takes over the reference getVariant returned; free_plugin_response releases it.
    decoded->data = data.release();
    return decoded;
}

void free_plugin_response(PluginResponse* response)
{
    if (response == nullptr) {
        return;
    }
    // free accepts a NULL message, so a response decoded without a message needs no test here.
    std::free(response->message);
    if (response->data != nullptr) {
        g_variant_unref(response->data);
    }
    std::free(response);
}
