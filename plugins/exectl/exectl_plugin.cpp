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

using scene_plugin_detail::answer_boxed_value;
using scene_plugin_detail::change_with_int;
using scene_plugin_detail::change_with_list;
using scene_plugin_detail::change_with_text;
using scene_plugin_detail::int_getter;
using scene_plugin_detail::list_getter;
using scene_plugin_detail::ResultCode;
using tarvo_exectl::PluginError;

constexpr auto extract = tarvo_exectl::extractAddonInfo;
// This is the failure text for set_status, set_scripts_status and the two multi-file functions.
constexpr const char* invalid_data_parameter = "invalid data parameter";
// This is the failure text for the two multi-package functions, set_strategy and
// set_temporaryctl_strategy, so a bad request reads differently there than for the file lists.
constexpr const char* invalid_parameter = "invalid parameter";

}  // namespace

// Every getter leaves its first argument unnamed and never reads it, so its answer depends only on
// the addon dictionary, whatever request the host sends.
GVariant* tarvo_scene_plugin_exectl_get_status(GVariant*, GVariant* addon)
{
    // This function uses ResultCode::Raw, while the package, strategy and temporaryctl functions
    // use ResultCode::Clamped; that argument decides how the library's result becomes the response
    // code.
    return int_getter(extract, addon, tarvo_scene_exectl_get_status, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_get_status_from_conf(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_exectl_get_status_from_conf, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_set_status(GVariant* params, GVariant* addon)
{
    // change_with_int reads one integer from the request and answers with the given text when that
    // integer is not there.
    return change_with_int(extract, params, addon, tarvo_scene_exectl_set_status, ResultCode::Raw,
                           invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_exectl_get_scripts_status(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_exectl_get_scripts_status, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_get_scripts_status_from_conf(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_exectl_get_scripts_status_from_conf, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_set_scripts_status(GVariant* params, GVariant* addon)
{
    return change_with_int(extract, params, addon, tarvo_scene_exectl_set_scripts_status,
                           ResultCode::Raw, invalid_data_parameter);
}

// change_with_text takes no failure text, unlike the integer and list variants, so a bad request
// here is answered in whatever way the helper decides.
GVariant* tarvo_scene_plugin_exectl_add_file_in_permissive(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_exectl_add_file_in_permissive,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_remove_file_from_permissive(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_exectl_remove_file_from_permissive,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_multi_add_file_in_permissive(GVariant* params,
                                                                 GVariant* addon)
{
    // The list variant passes the request's array to the library as a whole in one call, and it
    // answers with "invalid data parameter" for the file lists.
    return change_with_list(extract, params, addon, tarvo_scene_exectl_multi_add_file_in_permissive,
                            invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_exectl_multi_remove_file_from_permissive(GVariant* params,
                                                                      GVariant* addon)
{
    return change_with_list(extract, params, addon, tarvo_scene_exectl_multi_remove_file_from_permissive,
                            invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_exectl_get_policy_for_file_permissive(GVariant*, GVariant* addon)
{
    // list_getter takes no ResultCode, unlike int_getter, so every list answer is formed the same
    // way.
    return list_getter(extract, addon, tarvo_scene_exectl_get_policy_for_file_permissive);
}

GVariant* tarvo_scene_plugin_exectl_add_package_in_permissive(GVariant* params, GVariant* addon)
{
    // The package functions choose ResultCode::Clamped, while the file and exclude-file functions
    // with the same helper choose Raw.
    return change_with_text(extract, params, addon, tarvo_scene_exectl_add_package_in_permissive,
                            ResultCode::Clamped);
}

GVariant* tarvo_scene_plugin_exectl_remove_package_from_permissive(GVariant* params,
                                                                   GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_exectl_remove_package_from_permissive,
                            ResultCode::Clamped);
}

GVariant* tarvo_scene_plugin_exectl_multi_add_package_in_permissive(GVariant* params,
                                                                    GVariant* addon)
{
    // For packages, the list variant answers with "invalid parameter" rather than "invalid data
    // parameter".
    return change_with_list(extract, params, addon, tarvo_scene_exectl_multi_add_package_in_permissive,
                            invalid_parameter);
}

GVariant* tarvo_scene_plugin_exectl_multi_remove_package_from_permissive(GVariant* params,
                                                                         GVariant* addon)
{
    return change_with_list(extract, params, addon,
                            tarvo_scene_exectl_multi_remove_package_from_permissive,
                            invalid_parameter);
}

GVariant* tarvo_scene_plugin_exectl_get_policy_for_package_permissive(GVariant*, GVariant* addon)
{
    return list_getter(extract, addon, tarvo_scene_exectl_get_policy_for_package_permissive);
}

GVariant* tarvo_scene_plugin_exectl_add_exclude_file_for_permissive(GVariant* params,
                                                                    GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_exectl_add_exclude_file_for_permissive,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive(GVariant* params,
                                                                        GVariant* addon)
{
    return change_with_text(extract, params, addon,
                            tarvo_scene_exectl_remove_exclude_file_from_permissive,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive(GVariant*,
                                                                            GVariant* addon)
{
    return list_getter(extract, addon, tarvo_scene_exectl_get_exclude_file_policy_from_permissive);
}

// This is the one setter written out in full rather than through change_with_int, because its
// response's "data" is the request dictionary itself instead of the value alone.
GVariant* tarvo_scene_plugin_exectl_set_strategy(GVariant* params, GVariant* addon)
{
    return scene_plugin_detail::with_param(
        extract, params, addon, invalid_parameter, scene_plugin_detail::int_param,
        [params](PluginError& error, int32_t value, const AddonInfo& info) {
            // The library's result passes through clamp_scene_result before it reaches the
            // response, so the host sees the clamped code, not the raw one.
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
}

GVariant* tarvo_scene_plugin_exectl_get_strategy(GVariant*, GVariant* addon)
{
    // with_addon decodes only the addon dictionary before it calls the lambda, so the request is
    // never looked at here.
    return scene_plugin_detail::with_addon(extract, addon, [](PluginError& error, const AddonInfo& info) {
        // The strategy is answered through answer_boxed_value with Clamped, while the temporaryctl
        // getter below uses int_getter.
        return answer_boxed_value(error, tarvo_scene_exectl_get_strategy(info), ResultCode::Clamped);
    });
}

GVariant* tarvo_scene_plugin_exectl_set_temporaryctl_strategy(GVariant* params, GVariant* addon)
{
    // The temporaryctl setter keeps the usual helper, so its response does not echo the request
    // the way set_strategy's does.
    return change_with_int(extract, params, addon, tarvo_scene_exectl_set_temporaryctl_strategy,
                           ResultCode::Clamped, invalid_parameter);
}

GVariant* tarvo_scene_plugin_exectl_get_temporaryctl_strategy(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_exectl_get_temporaryctl_strategy, ResultCode::Clamped);
}
