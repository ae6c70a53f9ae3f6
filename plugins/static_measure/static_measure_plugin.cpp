// The static-measurement scene's plug-in functions: each unpacks the host's request
// and addon dictionaries, calls one function of libtarvo_scene_staticmeasure and
// answers a response dictionary. Every failing result reaches "code" raw. Nothing is
// logged and nothing is kept between calls.
#include "tarvo_plugin/static_measure_plugin.h"

#include "scene_plugin_detail.h"
#include "scene_plugin_frame.h"
#include "tarvo_scene/static_measure.h"

namespace tarvo_static_measure {
#include "scene_plugin_error_impl.inc"
}  // namespace tarvo_static_measure

namespace {

using scene_plugin_detail::change_with_int;
using scene_plugin_detail::change_with_text;
using scene_plugin_detail::int_getter;
using scene_plugin_detail::list_getter;
using scene_plugin_detail::ResultCode;

// The scene's own addon decoder, compiled into tarvo_static_measure by the .inc include above, is
// handed to each helper as a function pointer.
constexpr auto extract = tarvo_static_measure::extractAddonInfo;
// The only failure text here, shared by set_status and both checkpoint functions; this scene has
// no list setters that would need another.
constexpr const char* invalid_data_parameter = "invalid data parameter";

}  // namespace

// The request is unnamed and never read, so only the addon decides the answer.
GVariant* tarvo_scene_plugin_static_measure_get_status(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_static_measure_get_status, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_static_measure_get_status_from_conf(GVariant*, GVariant* addon)
{
    return int_getter(extract, addon, tarvo_scene_static_measure_get_status_from_conf, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_static_measure_set_status(GVariant* params, GVariant* addon)
{
    return change_with_int(extract, params, addon, tarvo_scene_static_measure_set_status, ResultCode::Raw,
                           invalid_data_parameter);
}

// change_with_text takes no failure text, so path and kmod requests leave the bad-request answer
// to the helper.
GVariant* tarvo_scene_plugin_static_measure_add_by_path(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_static_measure_add_by_path, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_static_measure_remove_by_path(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_static_measure_remove_by_path, ResultCode::Raw);
}

// list_getter takes no ResultCode, so every policy list in this file is answered the same way.
GVariant* tarvo_scene_plugin_static_measure_get_policy_for_path(GVariant*, GVariant* addon)
{
    return list_getter(extract, addon, tarvo_scene_static_measure_get_policy_for_path);
}

// Checkpoints go through the integer helper, so the request must carry one integer rather than a
// string.
GVariant* tarvo_scene_plugin_static_measure_add_by_checkpoint(GVariant* params, GVariant* addon)
{
    return change_with_int(extract, params, addon, tarvo_scene_static_measure_add_by_checkpoint, ResultCode::Raw,
                           invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_static_measure_remove_by_checkpoint(GVariant* params, GVariant* addon)
{
    return change_with_int(extract, params, addon, tarvo_scene_static_measure_remove_by_checkpoint,
                           ResultCode::Raw, invalid_data_parameter);
}

GVariant* tarvo_scene_plugin_static_measure_get_policy_for_checkpoint(GVariant*, GVariant* addon)
{
    return list_getter(extract, addon, tarvo_scene_static_measure_get_policy_for_checkpoint);
}

// Kernel-module files, like paths, are single strings with raw codes.
GVariant* tarvo_scene_plugin_static_measure_add_by_kmod_file(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_static_measure_add_by_kmod_file, ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_static_measure_remove_by_kmod_file(GVariant* params, GVariant* addon)
{
    return change_with_text(extract, params, addon, tarvo_scene_static_measure_remove_by_kmod_file,
                            ResultCode::Raw);
}

GVariant* tarvo_scene_plugin_static_measure_get_policy_for_kmod_file(GVariant*, GVariant* addon)
{
    return list_getter(extract, addon, tarvo_scene_static_measure_get_policy_for_kmod_file);
}
