// The administrator-control scene's plug-in functions: each unpacks the host's
// request and addon dictionaries, calls one function of libtarvo_scene_admctl and
// answers a response dictionary. Every failing result reaches "code" raw. Nothing is
// logged and nothing is kept between calls.
#include "tarvo_plugin/admctl_plugin.h"

#include "scene_plugin_detail.h"
#include "scene_plugin_frame.h"
#include "tarvo_scene/admctl.h"

#include <utility>

namespace tarvo_admctl {
#include "scene_plugin_error_impl.inc"
}  // namespace tarvo_admctl

namespace {

using glib_helper::DictView;
using scene_plugin_detail::answer_change;
using scene_plugin_detail::answer_list;
using scene_plugin_detail::change_with_int;
using scene_plugin_detail::change_with_text;
using scene_plugin_detail::int_getter;
using scene_plugin_detail::list_getter;
using scene_plugin_detail::ResultCode;
using scene_plugin_detail::with_param;
using tarvo_admctl::PluginError;

// Every plug-in function below passes this as its addon decoder, so an addon that does not decode
// is answered from the PluginError it fills, before any request parameter is read.
constexpr auto extract = tarvo_admctl::extractAddonInfo;
// Shared by set_status and the two per-user changes; a missing parameter reaches the host with
// code -1 and this text.
constexpr const char* invalid_data_parameter = "invalid data parameter";

// "param1" (the user) and then "param2" (the path); either missing is one fault.
std::optional<std::pair<int32_t, std::string>> user_and_path(const DictView& request)
{
    const auto user = request.getInt32("param1");
    if (!user) {
        return std::nullopt;
    }
    // getString also answers empty for an empty string, so an empty path is refused exactly like
    // an absent one.
    auto path = request.getString("param2");
    if (!path) {
        return std::nullopt;
    }
    return std::make_pair(*user, std::move(*path));
}

// with_param tests in a fixed order: a request that is no dictionary answers "invalid data
// format", then a bad addon, then a missing user or path answers "invalid data parameter".
GVariant* change_for_user(GVariant* params, GVariant* addon, int (*change)(uint32_t, const char*, AddonInfo))
{
    return with_param(extract, params, addon, invalid_data_parameter, user_and_path,
                      [&](PluginError& error, const std::pair<int32_t, std::string>& request,
                          const AddonInfo& info) {
                          // The signed user is reinterpreted as unsigned, so a request user of -1
                          // reaches the library as 4294967295.
                          const int result =
                              change(static_cast<uint32_t>(request.first), request.second.c_str(), info);
                          // Raw puts the library's own result in "code" while error.code is
                          // clamped: a result of 1 answers code 1, but error.code becomes -100.
                          return answer_change(error, result, ResultCode::Raw);
                      });
}

}  // namespace

GVariant* tarvo_scene_plugin_admctl_get_status(GVariant*, GVariant* addon)
{
    // The request is never examined; a non-negative status is answered as "data" with "success",
    // and a negative one goes to "code" unchanged.
    return int_getter(extract, addon, tarvo_scene_admctl_get_status, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_admctl_get_status_from_conf(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_admctl_get_status_from_conf, ResultCode::Raw);
}

// The int32 "param1" is converted to the parameter type of the library function before the call.
GVariant* tarvo_scene_plugin_admctl_set_status(GVariant* params, GVariant* addon)
{
    return change_with_int(extract, params, addon, tarvo_scene_admctl_set_status, ResultCode::Raw,
                           invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_admctl_add_path_for_deny_all_user(GVariant* params, GVariant* addon)
{
    // The path comes from "param1"; an absent or empty one answers "invalid data parameter".
    return change_with_text(extract, params, addon, tarvo_scene_admctl_add_path_for_deny_all_user,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_admctl_remove_path_from_deny_all_user(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_admctl_remove_path_from_deny_all_user,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_admctl_get_deny_all_policy(GVariant*, GVariant* addon)
{
    // A NULL list from the library is answered with code 0 and "no more data", so a failure looks
    // the same as an empty policy.
    return list_getter(extract, addon, tarvo_scene_admctl_get_deny_all_policy);
}

GVariant* tarvo_scene_plugin_admctl_add_path_for_user(GVariant* params, GVariant* addon)
{
    return change_for_user(params, addon, tarvo_scene_admctl_add_path_for_user);
}

GVariant* tarvo_scene_plugin_admctl_remove_path_from_user(GVariant* params, GVariant* addon)
{
    return change_for_user(params, addon, tarvo_scene_admctl_remove_path_from_user);
}

GVariant* tarvo_scene_plugin_admctl_get_user_policy(GVariant* params, GVariant* addon)
{
    // Only the user id is read here, so its absence answers "invalid user id" rather than the
    // shared text.
    return with_param(extract, params, addon, "invalid user id", scene_plugin_detail::int_param,
                      [](PluginError&, int32_t user, const AddonInfo& info) {
                          int count = 0;
                          char** list = tarvo_scene_admctl_get_user_policy(static_cast<uint32_t>(user), &count, info);
                          // answer_list takes over the list: it frees each string and the array
                          // after copying them into the response; a count of zero or below gives
                          // an empty array.
                          return answer_list(list, count);
                      });
}
