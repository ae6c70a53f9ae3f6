// The answer rules every scene plug-in function follows: request and addon faults,
// raw or clamped scene results, value and list answers, and the request shapes
// (decode the request, call the scene library, encode the response). Templates over
// the scene namespace's PluginError and extractAddonInfo, so each scene unit uses
// them unchanged. Every shape is guarded: nothing thrown reaches the host.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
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

// A scene namespace's extractAddonInfo.
template <class Error>
using ExtractAddon = std::optional<AddonInfo> (*)(GVariant*, Error&);

// Runs a request shape; a failure thrown inside (an allocation, in practice) is
// answered as an unknown error instead of unwinding into the host.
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

inline std::optional<int32_t> int_param(const glib_helper::DictView& request)
{
    return request.getInt32("param1");
}

inline std::optional<std::string> text_param(const glib_helper::DictView& request)
{
    return request.getString("param1");
}

inline std::optional<StringListParam> list_param(const glib_helper::DictView& request)
{
    return string_list_param(request, "param1");
}

// A function with request parameters. The order of the tests is what hosts see: a
// request that is no dictionary is reported before a bad addon, a bad addon before
// a missing parameter.
template <class Error, class Read, class Call>
GVariant* with_param(ExtractAddon<Error> extract, GVariant* params, GVariant* addon,
                     const char* missing, Read read, Call call) noexcept
{
    return guarded_response([&]() -> GVariant* {
        Error error;
        const auto request = glib_helper::DictView::init(params);
        if (!request) {
            return answer_request_fault(error, "invalid data format");
        }
        const auto info = extract(addon, error);
        if (!info) {
            return answer_addon_fault(error);
        }
        auto param = read(*request);
        if (!param) {
            return answer_request_fault(error, missing);
        }
        return call(error, *param, *info);
    });
}

// A function without request parameters: the request is never looked at.
template <class Error, class Call>
GVariant* with_addon(ExtractAddon<Error> extract, GVariant* addon, Call call) noexcept
{
    return guarded_response([&]() -> GVariant* {
        Error error;
        const auto info = extract(addon, error);
        if (!info) {
            return answer_addon_fault(error);
        }
        return call(error, *info);
    });
}

template <class Error, class Value>
GVariant* change_with_int(ExtractAddon<Error> extract, GVariant* params, GVariant* addon,
                          int (*change)(Value, AddonInfo), ResultCode kind, const char* missing) noexcept
{
    return with_param(extract, params, addon, missing, int_param,
                      [&](Error& error, int32_t value, const AddonInfo& info) {
                          // Statuses, checkpoints and users are taken as unsigned: a
                          // negative one arrives as a large number, which is refused.
                          return answer_change(error, change(static_cast<Value>(value), info),
                                               kind);
                      });
}

template <class Error>
GVariant* change_with_text(ExtractAddon<Error> extract, GVariant* params, GVariant* addon,
                           int (*change)(const char*, AddonInfo), ResultCode kind) noexcept
{
    return with_param(extract, params, addon, "invalid data parameter", text_param,
                      [&](Error& error, const std::string& text, const AddonInfo& info) {
                          return answer_change(error, change(text.c_str(), info), kind);
                      });
}

// File lists are counted in size_t, package lists in int.
template <class Error, class Count>
GVariant* change_with_list(ExtractAddon<Error> extract, GVariant* params, GVariant* addon,
                           int (*change)(char**, Count, AddonInfo), const char* missing) noexcept
{
    return with_param(
        extract, params, addon, missing, list_param,
        [&](Error& error, const StringListParam& list, const AddonInfo& info) {
            return answer_change(error, change(list.data(), static_cast<Count>(list.count), info),
                                 ResultCode::Clamped);
        });
}

template <class Error>
GVariant* int_getter(ExtractAddon<Error> extract, GVariant* addon, int (*get)(AddonInfo),
                     ResultCode kind) noexcept
{
    return with_addon(extract, addon, [&](Error& error, const AddonInfo& info) {
        return answer_int_value(error, get(info), kind);
    });
}

template <class Error>
GVariant* list_getter(ExtractAddon<Error> extract, GVariant* addon,
                      char** (*get)(int*, AddonInfo)) noexcept
{
    return with_addon(extract, addon, [&](Error&, const AddonInfo& info) {
        int count = 0;
        char** list = get(&count, info);
        return answer_list(list, count);
    });
}

}  // namespace scene_plugin_detail
