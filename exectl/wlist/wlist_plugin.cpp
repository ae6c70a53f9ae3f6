// Plug-in glue of the whitelist library: turns the host's request dictionaries into
// calls of the whitelist and label operations, and their results into responses.
//
// Ownership: a request is only ever read (looked-up values are our own references,
// the request itself is never sunk or released, floating or not); every response is
// a new floating value for the host to take over.
#include "exectl_wlist_plugin.h"

#include <cstdlib>
#include <memory>

#include "exectl_wlist.h"
#include "exectl_wlist_types.h"
#include "exectl_xattr.h"
#include "ownership.h"
#include "record_list.h"

namespace {

// Sent with -1 both when a request is not a dictionary and when loading all rows fails.
constexpr const char *invalid_type_message = "Invalid parameter type";
// Sent with -2 when "param1" is absent or has another type than the one asked for.
constexpr const char *missing_parameter_message = "Failed to get parameters";
// Sent with -3: an empty path list, a missing "param2" status, or a by-path load that fails.
constexpr const char *bad_result_message = "获取接口返回值错误";
// Goes with a row count, not with 0, as the code of a list response.
constexpr const char *retrieved_message = "Successfully retrieved";

// Drops the reference g_variant_lookup_value returned, so a looked-up child is released when its
// variant_ptr leaves scope.
struct variant_releaser {
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
using variant_ptr = std::unique_ptr<GVariant, variant_releaser>;

// Frees with g_free the text from g_utf8_make_valid and the array from g_variant_get_strv.
struct g_releaser {
    void operator()(const void *memory) const { g_free(const_cast<void *>(memory)); }
};

// File paths are bytes, a GVariant string must be UTF-8: an invalid one would make
// the string constructor fail and leave a hole in the response.
GVariant *new_text(const char *text) {
    // A null message or field, as respond passes, becomes "".
    if (text == nullptr)
        return g_variant_new_string("");
    if (g_utf8_validate(text, -1, nullptr))
        return g_variant_new_string(text);
    // Invalid sequences are replaced; g_variant_new_string copies the result, so the repaired text
    // can be freed at once.
    std::unique_ptr<char, g_releaser> valid(g_utf8_make_valid(text, -1));
    return g_variant_new_string(valid.get());
}

// Chooses the empty data a failure response carries, so that it has the type the same call sends
// on success: a string, a list of entries, or one entry.
enum class data_kind { text, entries, entry };

GVariant *default_data(data_kind kind) {
    switch (kind) {
    case data_kind::entries:
        // An empty "aa{sv}", the type respond_entries builds.
        return g_variant_new_array(G_VARIANT_TYPE_VARDICT, nullptr, 0);
    case data_kind::entry:
        // An empty "a{sv}", the type new_entry returns.
        return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    case data_kind::text:
        break;
    }
    return g_variant_new_string("");
}

// A response whose data is the empty placeholder of `kind`; a null message is sent as "".
GVariant *respond(int code, const char *message, data_kind kind) {
    return encode_plugin_response_for_code(code, message, default_data(kind));
}

// The five fields in record order; null strings are sent empty.
GVariant *new_entry(const char *fpath, const char *hash, int32_t ftype, int32_t dtype, int32_t status) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "fpath", new_text(fpath));
    g_variant_builder_add(&builder, "{sv}", "hash", new_text(hash));
    g_variant_builder_add(&builder, "{sv}", "ftype", g_variant_new_int32(ftype));
    g_variant_builder_add(&builder, "{sv}", "dtype", g_variant_new_int32(dtype));
    g_variant_builder_add(&builder, "{sv}", "status", g_variant_new_int32(status));
    return g_variant_builder_end(&builder);
}

// Nodes are sent in list order from the head, and the code is their number: three nodes give code
// 3 with the retrieved message. The strings are copied into the response, so the list may be freed
// after it is built.
GVariant *respond_entries(const exectl_obj_list &records) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    int count = 0;
    for (const exectl_list_entry *node = records.head; node != nullptr; node = node->next) {
        g_variant_builder_add_value(&builder,
                                    new_entry(node->fpath, node->hash, node->ftype, node->dtype, node->status));
        ++count;
    }
    // An empty builder still ends as a typed empty array ("aa{sv}").
    return encode_plugin_response_for_code(count, retrieved_message, g_variant_builder_end(&builder));
}

// A null request and one that is not "a{sv}" are both rejected.
bool is_request(GVariant *params) {
    return params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_VARDICT);
}

// NULL when the key is missing or its value has another type; otherwise a reference the caller
// owns.
variant_ptr lookup(GVariant *params, const char *key, const GVariantType *type) {
    return variant_ptr(g_variant_lookup_value(params, key, type));
}

// The request checks every function but load-all shares. On success `param1` holds
// the looked-up "param1"; otherwise `failure` holds the response.
struct request {
    // Owns the looked-up value; a string read from it stays valid only while the request lives,
    // which is to the end of the calling function.
    variant_ptr param1;
    // A new floating response, returned to the host as it is.
    GVariant *failure = nullptr;
};

// The type check comes first (-1), then the lookup (-2); `kind` shapes the empty data of either
// failure.
request read_param1(GVariant *params, const GVariantType *type, data_kind kind) {
    request result;
    if (!is_request(params)) {
        result.failure = respond(-1, invalid_type_message, kind);
        return result;
    }
    result.param1 = lookup(params, "param1", type);
    if (!result.param1)
        result.failure = respond(-2, missing_parameter_message, kind);
    return result;
}

// The operation's return is sent unchanged as the code, with an empty message and "" as data: a
// return of -5 gives code -5.
GVariant *call_with_path(GVariant *params, int (*operation)(const char *)) {
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    // The path is borrowed from param1, not copied.
    const int code = operation(g_variant_get_string(req.param1.get(), nullptr));
    return respond(code, nullptr, data_kind::text);
}

// The operations take `char **` but only read it; the strings stay the request's.
GVariant *call_with_paths(GVariant *params, int (*operation)(char **, size_t)) {
    request req = read_param1(params, G_VARIANT_TYPE_STRING_ARRAY, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    gsize count = 0;
    // g_variant_get_strv copies only the array of pointers, so freeing it leaves the strings in
    // place; count is the number of strings.
    std::unique_ptr<const gchar *, g_releaser> paths(g_variant_get_strv(req.param1.get(), &count));
    // An empty "as" is refused here with -3 and the operation is not called.
    if (count == 0)
        return respond(-3, bad_result_message, data_kind::text);
    const int code = operation(const_cast<char **>(paths.get()), count);
    return respond(code, nullptr, data_kind::text);
}

// "param2" as int32; NULL when absent or of another type. The request is not checked again: this
// is called only after read_param1 succeeded.
variant_ptr read_status(GVariant *params) {
    return lookup(params, "param2", G_VARIANT_TYPE_INT32);
}

}  // namespace

// Builds the "a{sv}" response of "code", "message" and "data"; null data is sent as "".
GVariant *encode_plugin_response_for_code(int code, const char *message, GVariant *data) noexcept {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "code", g_variant_new_int32(code));
    g_variant_builder_add(&builder, "{sv}", "message", new_text(message));
    // "v" sinks a floating value and takes a new reference to any other.
    g_variant_builder_add(&builder, "{sv}", "data", data != nullptr ? data : g_variant_new_string(""));
    // The ended builder returns a floating value, which the host takes over.
    return g_variant_builder_end(&builder);
}

// Each single-path wrapper passes its operation to call_with_path; only the operation differs
// between them.
GVariant *tarvo_scene_plugin_exectl_wlist_add(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_add);
}

// Each multi form takes an "as" in "param1" and refuses an empty one with -3 through
// call_with_paths.
GVariant *tarvo_scene_plugin_exectl_wlist_multi_add(GVariant *params) noexcept {
    return call_with_paths(params, exectl_wlist_multi_add);
}

GVariant *tarvo_scene_plugin_exectl_wlist_add_by_dir(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_add_by_dir);
}

GVariant *tarvo_scene_plugin_exectl_wlist_update(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_update);
}

GVariant *tarvo_scene_plugin_exectl_wlist_multi_update(GVariant *params) noexcept {
    return call_with_paths(params, exectl_wlist_multi_update);
}

GVariant *tarvo_scene_plugin_exectl_wlist_update_by_dir(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_update_by_dir);
}

GVariant *tarvo_scene_plugin_exectl_wlist_delete(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_delete);
}

GVariant *tarvo_scene_plugin_exectl_wlist_multi_delete(GVariant *params) noexcept {
    return call_with_paths(params, exectl_wlist_multi_delete);
}

GVariant *tarvo_scene_plugin_exectl_wlist_delete_by_dir(GVariant *params) noexcept {
    return call_with_path(params, exectl_wlist_delete_by_dir);
}

// The path is checked first; only then is "param2" read, and its absence gives -3, not the -2 of a
// missing "param1".
GVariant *tarvo_scene_plugin_exectl_wlist_change_status(GVariant *params) noexcept {
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    variant_ptr status = read_status(params);
    if (!status)
        return respond(-3, bad_result_message, data_kind::text);
    // The status int32 is passed on unchecked; the operation's return is the code.
    const int code = exectl_wlist_change_status(g_variant_get_string(req.param1.get(), nullptr),
                                                g_variant_get_int32(status.get()));
    return respond(code, nullptr, data_kind::text);
}

// Unlike the other multi forms an empty list is passed on: the operation itself
// refuses a count of 0 (-1).
GVariant *tarvo_scene_plugin_exectl_wlist_multi_change_status(GVariant *params) noexcept {
    request req = read_param1(params, G_VARIANT_TYPE_STRING_ARRAY, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    variant_ptr status = read_status(params);
    if (!status)
        return respond(-3, bad_result_message, data_kind::text);
    gsize count = 0;
    // count is 0 when the list is empty, and the array then holds only its NULL terminator.
    std::unique_ptr<const gchar *, g_releaser> paths(g_variant_get_strv(req.param1.get(), &count));
    const int code = exectl_wlist_multi_change_status(const_cast<char **>(paths.get()), count,
                                                      g_variant_get_int32(status.get()));
    return respond(code, nullptr, data_kind::text);
}

// The request is not read or checked at all, so any value, even NULL, loads every row.
GVariant *tarvo_scene_plugin_exectl_wlist_load_all(GVariant *) noexcept {
    exectl::record_list owned;
    exectl_obj_list &records = owned.list;
    // Any nonzero return gives -1 with an empty list, whatever rows were pushed.
    if (exectl_wlist_load_all(&records) != 0)
        return respond(-1, invalid_type_message, data_kind::entries);
    return respond_entries(records);
}

// The load's own result is not consulted: whatever rows it pushed are sent.
GVariant *tarvo_scene_plugin_exectl_wlist_load(GVariant *params) noexcept {
    // A failure here carries an empty "aa{sv}", matching the list sent on success.
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::entries);
    if (req.failure != nullptr)
        return req.failure;
    exectl::record_list owned;
    exectl_obj_list &records = owned.list;
    // Rows pushed before a failure are still sent, and the code counts them.
    exectl_wlist_load(g_variant_get_string(req.param1.get(), nullptr), &records);
    return respond_entries(records);
}

// A path without a row succeeds with an entry of empty strings and zeros.
GVariant *tarvo_scene_plugin_exectl_wlist_load_by_path(GVariant *params) noexcept {
    // A failure here carries an empty "a{sv}".
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::entry);
    if (req.failure != nullptr)
        return req.failure;
    exectl::owned_record owned;
    // A read-only view of the record the load fills through &owned.record.
    const exectl_obj &record = owned.record;
    // Any nonzero return gives -3 with an empty entry.
    if (exectl_wlist_load_by_path(g_variant_get_string(req.param1.get(), nullptr), &owned.record) != 0)
        return respond(-3, bad_result_message, data_kind::entry);
    return encode_plugin_response_for_code(
        0, nullptr, new_entry(record.fpath, record.hash, record.ftype, record.dtype, record.status));
}

// A missing hash gives -3 with an empty message, unlike the other -3 responses, which carry
// bad_result_message.
GVariant *tarvo_scene_plugin_exectl_wlist_get_hash_by_path(GVariant *params) noexcept {
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    // The returned string is held for the rest of the call; null means no hash.
    exectl::heap_string hash(
        exectl_wlist_get_hash_by_path(g_variant_get_string(req.param1.get(), nullptr)));
    if (!hash)
        return respond(-3, nullptr, data_kind::text);
    // Code 0 and the hash as text data.
    return encode_plugin_response_for_code(0, nullptr, new_text(hash.get()));
}

GVariant *tarvo_scene_plugin_exectl_xattr_get(GVariant *params) noexcept {
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    // Starts null so that a call that sets nothing leaves nothing held.
    char *raw_label = nullptr;
    const int code = exectl_xattr_get(g_variant_get_string(req.param1.get(), nullptr), &raw_label);
    // Taken over before the code is checked, so a label returned with a negative code is held too.
    exectl::heap_string label(raw_label);
    // A negative code is sent with empty data; any other code, 0 or not, is sent with the label,
    // and a null label as "".
    if (code < 0)
        return respond(code, nullptr, data_kind::text);
    return encode_plugin_response_for_code(code, nullptr, new_text(label.get()));
}

GVariant *tarvo_scene_plugin_exectl_xattr_set(GVariant *params) noexcept {
    return call_with_path(params, exectl_xattr_set);
}

GVariant *tarvo_scene_plugin_exectl_xattr_multi_set(GVariant *params) noexcept {
    return call_with_paths(params, exectl_xattr_multi_set);
}

// Any failure of the tree walk reads -3 here, unlike the clear below, which passes
// its -1 through.
GVariant *tarvo_scene_plugin_exectl_xattr_set_for_dir(GVariant *params) noexcept {
    request req = read_param1(params, G_VARIANT_TYPE_STRING, data_kind::text);
    if (req.failure != nullptr)
        return req.failure;
    const int result = exectl_xattr_set_for_dir(g_variant_get_string(req.param1.get(), nullptr));
    // Only 0 stays 0: a return of -1 or -2 alike becomes -3.
    return respond(result == 0 ? 0 : -3, nullptr, data_kind::text);
}

// The clear's own return, -1 included, is the code.
GVariant *tarvo_scene_plugin_exectl_xattr_clear(GVariant *params) noexcept {
    return call_with_path(params, exectl_xattr_clear);
}

GVariant *tarvo_scene_plugin_exectl_xattr_multi_clear(GVariant *params) noexcept {
    return call_with_paths(params, exectl_xattr_multi_clear);
}

// Here too the operation's return passes through unchanged.
GVariant *tarvo_scene_plugin_exectl_xattr_clear_for_dir(GVariant *params) noexcept {
    return call_with_path(params, exectl_xattr_clear_for_dir);
}
