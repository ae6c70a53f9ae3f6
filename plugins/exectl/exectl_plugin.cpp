// The execution-control scene's plug-in functions: each unpacks the host's request
// and addon dictionaries, calls one function of libtarvo_scene_exectl and answers a
// response dictionary. Nothing is logged and nothing is kept between calls.
#include "tarvo_plugin/exectl_plugin.h"

#include "scene_plugin_detail.h"
#include "scene_plugin_frame.h"
#include "tarvo_scene/exectl.h"

namespace tarvo_exectl {
#include "scene_plugin_error_impl.inc"
}  // namespace tarvo_exectl

namespace {

using glib_helper::DictView;
using scene_plugin_detail::answer_addon_fault;
using scene_plugin_detail::answer_boxed_value;
using scene_plugin_detail::answer_change;
using scene_plugin_detail::answer_int_value;
using scene_plugin_detail::answer_list;
using scene_plugin_detail::answer_request_fault;
using scene_plugin_detail::guarded_response;
using scene_plugin_detail::ResultCode;
using scene_plugin_detail::StringListParam;
using tarvo_exectl::PluginError;

constexpr const char* invalid_data_parameter = "invalid data parameter";
constexpr const char* invalid_parameter = "invalid parameter";

std::optional<int32_t> int_param(const DictView& request) { return request.getInt32("param1"); }

std::optional<std::string> text_param(const DictView& request)
{
    return request.getString("param1");
}

std::optional<StringListParam> list_param(const DictView& request)
{
    return scene_plugin_detail::string_list_param(request, "param1");
}

// The order of the tests is what hosts see: a request that is no dictionary is
// reported before a bad addon, a bad addon before a missing parameter.
template <class Read, class Call>
GVariant* with_param(GVariant* params, GVariant* addon, const char* missing, Read read, Call call)
{
    PluginError error;
    const auto request = DictView::init(params);
    if (!request) {
        return answer_request_fault(error, "invalid data format");
    }
    const auto info = tarvo_exectl::extractAddonInfo(addon, error);
    if (!info) {
        return answer_addon_fault(error);
    }
    auto param = read(*request);
    if (!param) {
        return answer_request_fault(error, missing);
    }
    return call(error, *param, *info);
}

template <class Value>
GVariant* change_with_int(GVariant* params, GVariant* addon, int (*change)(Value, AddonInfo),
                          ResultCode kind, const char* missing)
{
    return with_param(params, addon, missing, int_param,
                      [&](PluginError& error, int32_t value, const AddonInfo& info) {
                          // The status setters take the value as unsigned: a negative
                          // one arrives as a large status, which they refuse.
                          return answer_change(error, change(static_cast<Value>(value), info),
                                               kind);
                      });
}

GVariant* change_with_text(GVariant* params, GVariant* addon,
                           int (*change)(const char*, AddonInfo), ResultCode kind)
{
    return with_param(params, addon, invalid_data_parameter, text_param,
                      [&](PluginError& error, const std::string& text, const AddonInfo& info) {
                          return answer_change(error, change(text.c_str(), info), kind);
                      });
}

// File lists are counted in size_t, package lists in int.
template <class Count>
GVariant* change_with_list(GVariant* params, GVariant* addon,
                           int (*change)(char**, Count, AddonInfo), const char* missing)
{
    return with_param(
        params, addon, missing, list_param,
        [&](PluginError& error, const StringListParam& list, const AddonInfo& info) {
            return answer_change(error, change(list.data(), static_cast<Count>(list.count), info),
                                 ResultCode::Clamped);
        });
}

GVariant* int_getter(GVariant* addon, int (*get)(AddonInfo), ResultCode kind)
{
    PluginError error;
    const auto info = tarvo_exectl::extractAddonInfo(addon, error);
    if (!info) {
        return answer_addon_fault(error);
    }
    return answer_int_value(error, get(*info), kind);
}

GVariant* list_getter(GVariant* addon, char** (*get)(int*, AddonInfo))
{
    PluginError error;
    const auto info = tarvo_exectl::extractAddonInfo(addon, error);
    if (!info) {
        return answer_addon_fault(error);
    }
    int count = 0;
    char** list = get(&count, *info);
    return answer_list(list, count);
}

}  // namespace

GVariant* tarvo_scene_plugin_exectl_get_status(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return int_getter(addon, tarvo_scene_exectl_get_status, ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_status_from_conf(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return int_getter(addon, tarvo_scene_exectl_get_status_from_conf, ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_set_status(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_int(params, addon, tarvo_scene_exectl_set_status, ResultCode::Raw,
                               invalid_data_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_scripts_status(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return int_getter(addon, tarvo_scene_exectl_get_scripts_status, ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_scripts_status_from_conf(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return int_getter(addon, tarvo_scene_exectl_get_scripts_status_from_conf, ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_set_scripts_status(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_int(params, addon, tarvo_scene_exectl_set_scripts_status,
                               ResultCode::Raw, invalid_data_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_add_file_in_permissive(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon, tarvo_scene_exectl_add_file_in_permissive,
                                ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_remove_file_from_permissive(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon, tarvo_scene_exectl_remove_file_from_permissive,
                                ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_multi_add_file_in_permissive(GVariant* params,
                                                                 GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_list(params, addon, tarvo_scene_exectl_multi_add_file_in_permissive,
                                invalid_data_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_multi_remove_file_from_permissive(GVariant* params,
                                                                      GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_list(params, addon, tarvo_scene_exectl_multi_remove_file_from_permissive,
                                invalid_data_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_policy_for_file_permissive(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return list_getter(addon, tarvo_scene_exectl_get_policy_for_file_permissive);
    });
}

GVariant* tarvo_scene_plugin_exectl_add_package_in_permissive(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon, tarvo_scene_exectl_add_package_in_permissive,
                                ResultCode::Clamped);
    });
}

GVariant* tarvo_scene_plugin_exectl_remove_package_from_permissive(GVariant* params,
                                                                   GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon, tarvo_scene_exectl_remove_package_from_permissive,
                                ResultCode::Clamped);
    });
}

GVariant* tarvo_scene_plugin_exectl_multi_add_package_in_permissive(GVariant* params,
                                                                    GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_list(params, addon, tarvo_scene_exectl_multi_add_package_in_permissive,
                                invalid_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_multi_remove_package_from_permissive(GVariant* params,
                                                                         GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_list(params, addon,
                                tarvo_scene_exectl_multi_remove_package_from_permissive,
                                invalid_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_policy_for_package_permissive(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return list_getter(addon, tarvo_scene_exectl_get_policy_for_package_permissive);
    });
}

GVariant* tarvo_scene_plugin_exectl_add_exclude_file_for_permissive(GVariant* params,
                                                                    GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon, tarvo_scene_exectl_add_exclude_file_for_permissive,
                                ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive(GVariant* params,
                                                                        GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_text(params, addon,
                                tarvo_scene_exectl_remove_exclude_file_from_permissive,
                                ResultCode::Raw);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive(GVariant*,
                                                                            GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return list_getter(addon, tarvo_scene_exectl_get_exclude_file_policy_from_permissive);
    });
}

GVariant* tarvo_scene_plugin_exectl_set_strategy(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return with_param(
            params, addon, invalid_parameter, int_param,
            [params](PluginError& error, int32_t value, const AddonInfo& info) {
                error.code = scene_plugin_detail::clamp_scene_result(
                    tarvo_scene_exectl_set_strategy(value, info));
                // The response echoes the request. Boxing it sinks a floating value, which
                // would take over the reference the host still holds; an added reference
                // of our own is what gets sunk instead, so the host's count is unchanged.
                // (GLib clears the floating flag either way; the host's one unref still
                // balances its reference.)
                GVariant* echo = g_variant_is_floating(params) ? g_variant_ref(params) : params;
                return encode_plugin_response(error.code, error.message().c_str(), echo);
            });
    });
}

GVariant* tarvo_scene_plugin_exectl_get_strategy(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        PluginError error;
        const auto info = tarvo_exectl::extractAddonInfo(addon, error);
        if (!info) {
            return answer_addon_fault(error);
        }
        return answer_boxed_value(error, tarvo_scene_exectl_get_strategy(*info), ResultCode::Clamped);
    });
}

GVariant* tarvo_scene_plugin_exectl_set_temporaryctl_strategy(GVariant* params, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return change_with_int(params, addon, tarvo_scene_exectl_set_temporaryctl_strategy,
                               ResultCode::Clamped, invalid_parameter);
    });
}

GVariant* tarvo_scene_plugin_exectl_get_temporaryctl_strategy(GVariant*, GVariant* addon)
{
    return guarded_response([&]() -> GVariant* {
        return int_getter(addon, tarvo_scene_exectl_get_temporaryctl_strategy, ResultCode::Clamped);
    });
}
