// GVariant fixtures for the plug-in tests: values written as GVariant text, owned
// handles, and the printed form the assertions compare.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

namespace plugin_test {

struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Owned = std::unique_ptr<GVariant, Unref>;

// Takes over a value the way a host does (sinking a floating one).
inline Owned sink(GVariant* value) { return Owned(value ? g_variant_ref_sink(value) : nullptr); }

// A floating value from GVariant text ("{'param1': <'x'>}"), as a host builds one
// with g_variant_new_parsed (g_variant_parse would answer a non-floating one). The
// text is the format, so it must hold no '%'.
inline GVariant* parse_floating(const char* text)
{
    GError* error = nullptr;
    GVariant* checked = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    if (checked == nullptr || std::strchr(text, '%') != nullptr) {
        ADD_FAILURE() << "bad fixture " << text << ": " << (error ? error->message : "has a %");
        g_clear_error(&error);
        if (checked != nullptr) {
            g_variant_unref(checked);
        }
        return nullptr;
    }
    g_variant_unref(checked);
    return g_variant_new_parsed(text);
}

inline Owned parse(const char* text) { return sink(parse_floating(text)); }

// The same value in serialised form (one flat buffer, as a host that received it
// over D-Bus holds it), floating.
inline GVariant* serialised_floating(const char* text)
{
    Owned tree = parse(text);
    GBytes* bytes = g_variant_get_data_as_bytes(tree.get());
    GVariant* flat = g_variant_new_from_bytes(g_variant_get_type(tree.get()), bytes, TRUE);
    g_bytes_unref(bytes);
    return flat;
}

inline Owned serialised(const char* text) { return sink(serialised_floating(text)); }

// Printed with type annotations, so "i" and "u", "as" and "v" read differently.
inline std::string print(GVariant* value)
{
    if (value == nullptr) {
        return "NULL";
    }
    gchar* text = g_variant_print(value, TRUE);
    std::string printed(text);
    g_free(text);
    return printed;
}

// A plug-in response: checks it is a new floating dictionary, then owns it.
inline Owned response(GVariant* value)
{
    EXPECT_NE(value, nullptr);
    if (value != nullptr) {
        EXPECT_TRUE(g_variant_is_floating(value)) << print(value);
        EXPECT_TRUE(g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) << print(value);
    }
    return sink(value);
}

}  // namespace plugin_test
