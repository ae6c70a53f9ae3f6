// The answer rules every scene plug-in function follows: request and addon faults,
// raw or clamped scene results, value and list answers. Templates over the scene
// namespace's PluginError, so each scene unit uses them unchanged.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <glib.h>

#include "gvariant_ptr.h"
#include "scene_plugin_detail.h"
#include "tarvo_plugin/glib_helper.h"
#include "tarvo_plugin/plugin_response.h"

namespace scene_plugin_detail {

// Whether a failing scene result reaches "code" as returned or clamped; fixed per
// plug-in function. The message always follows the clamped code.
enum class ResultCode { Raw, Clamped };

// Runs the body of a plug-in function: whatever it throws (in practice
// std::bad_alloc) becomes a -100 response, or NULL when not even that can be made,
// instead of unwinding into the host.
template <class Body>
GVariant* guarded_response(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        try {
            return encode_plugin_response_for_code(-100, error_text(-100));
        } catch (...) {
            return nullptr;
        }
    }
}

template <class Error>
GVariant* answer_request_fault(Error& error, const char* message)
{
    error.code = -1;
    return encode_plugin_response_for_code(error.code, message);
}

template <class Error>
GVariant* answer_addon_fault(const Error& error)
{
    return encode_plugin_response_for_code(error.code, error.message().c_str());
}

template <class Error>
GVariant* answer_change(Error& error, int result, ResultCode kind)
{
    error.code = clamp_scene_result(result);
    const int32_t code = kind == ResultCode::Raw ? static_cast<int32_t>(result) : error.code;
    return encode_plugin_response_for_code(code, error.message().c_str());
}

template <class Error>
GVariant* answer_int_value(Error& error, int result, ResultCode kind)
{
    if (result >= 0) {
        return encode_plugin_response(0, "success", static_cast<int32_t>(result));
    }
    return answer_change(error, result, kind);
}

template <class Error>
GVariant* answer_boxed_value(Error& error, int result, ResultCode kind)
{
    if (result >= 0) {
        return encode_plugin_response(0, "success", g_variant_new_int32(result));
    }
    return answer_change(error, result, kind);
}

// Takes over `list` (malloc'd strings in a malloc'd array, the scene libraries'
// convention). NULL stands for both an empty list and a failure.
inline GVariant* answer_list(char** list, int count)
{
    if (list == nullptr) {
        return encode_plugin_response(0, "no more data");
    }
    const uint64_t strings = count > 0 ? static_cast<uint64_t>(count) : 0;
    GVariant* response = encode_plugin_response(0, "get policy success", list, strings);
    for (uint64_t index = 0; index < strings; ++index) {
        std::free(list[index]);
    }
    std::free(list);
    return response;
}

// A request's "as" parameter; the strings belong to the DictView it came from,
// which must outlive this.
struct StringListParam {
    std::unique_ptr<const char*, GFree> items;
    uint64_t count;

    // The scene libraries take char ** but leave the strings untouched.
    char** data() const { return const_cast<char**>(items.get()); }
};

// An absent, mistyped or empty list is a missing parameter.
inline std::optional<StringListParam> string_list_param(const glib_helper::DictView& view,
                                                        const char* key)
{
    uint64_t count = 0;
    std::unique_ptr<const char*, GFree> items(view.getStringArray(key, &count));
    if (!items || count == 0) {
        return std::nullopt;
    }
    return StringListParam{std::move(items), count};
}

}  // namespace scene_plugin_detail
