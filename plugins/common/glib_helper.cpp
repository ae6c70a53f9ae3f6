// GVariant dictionary building, typed look-up and array iteration for the plug-ins.
#include "tarvo_plugin/glib_helper.h"

#include <utility>

#include "gvariant_ptr.h"

namespace glib_helper {
namespace {

using scene_plugin_detail::GVariantPtr;

// Moved-from and already built DictBuilders hold NULL, so each path through the destructor and
// assignment may reach here without a builder.
void release_builder(GVariantBuilder* builder)
{
    if (builder != nullptr) {
        g_variant_builder_clear(builder);
        g_variant_builder_unref(builder);
    }
}

// `value` must be a new floating value: the entry takes it over.
void append(GVariantBuilder* builder, const char* key, GVariant* value)
{
    g_variant_builder_add(builder, "{sv}", key, value);
}

// A NULL dictionary (a moved-from view) or key answers empty; GLib answers NULL for a key that is
// absent or holds another type, and the returned reference is dropped when the caller's
// GVariantPtr goes out of scope.
GVariantPtr lookup(GVariantDict* dict, const char* key, const GVariantType* type)
{
    if (dict == nullptr || key == nullptr) {
        return nullptr;
    }
    return GVariantPtr(g_variant_dict_lookup_value(dict, key, type));
}

}  // namespace

// The builder always builds an a{sv}; each add appends an entry, so a key added twice appears
// twice in the built dictionary.
DictBuilder::DictBuilder() : builder_(g_variant_builder_new(G_VARIANT_TYPE_VARDICT)) {}

// The source is left without a builder, so its adds, build and destructor all do nothing.
DictBuilder::DictBuilder(DictBuilder&& other) noexcept
    : builder_(std::exchange(other.builder_, nullptr))
{
}

DictBuilder& DictBuilder::operator=(DictBuilder&& other) noexcept
{
    // Without the self-test, moving into itself would release the builder and then keep the freed
    // pointer.
    if (this != &other) {
        release_builder(builder_);
        builder_ = std::exchange(other.builder_, nullptr);
    }
    return *this;
}

DictBuilder::~DictBuilder() { release_builder(builder_); }

// A NULL key would make GLib add a broken entry; such calls add nothing.
DictBuilder& DictBuilder::addInt32(const char* key, int32_t value)
{
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, g_variant_new_int32(value));
    }
    return *this;
}

DictBuilder& DictBuilder::addInt64(const char* key, int64_t value)
{
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, g_variant_new_int64(value));
    }
    return *this;
}

DictBuilder& DictBuilder::addUint32(const char* key, uint32_t value)
{
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, g_variant_new_uint32(value));
    }
    return *this;
}

DictBuilder& DictBuilder::addUint64(const char* key, uint64_t value)
{
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, g_variant_new_uint64(value));
    }
    return *this;
}

DictBuilder& DictBuilder::addString(const char* key, const char* value)
{
    if (builder_ != nullptr && key != nullptr && value != nullptr) {
        append(builder_, key, g_variant_new_string(value));
    }
    return *this;
}

DictBuilder& DictBuilder::addBool(const char* key, bool value)
{
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, g_variant_new_boolean(value ? TRUE : FALSE));
    }
    return *this;
}

DictBuilder& DictBuilder::addVariant(const char* key, GVariant* value)
{
    if (value == nullptr) {
        return *this;
    }
    // The box sinks a floating value and references any other, so the caller's
    // ownership is the same whether or not the entry is added.
    GVariant* boxed = g_variant_new_variant(value);
    if (builder_ != nullptr && key != nullptr) {
        append(builder_, key, boxed);
    } else {
        // Sinking and then unreffing frees the unused box and, with it, the box's reference on
        // `value`.
        g_variant_unref(g_variant_ref_sink(boxed));
    }
    return *this;
}

DictBuilder& DictBuilder::addStringArray(const char* key, const char* const* items, int64_t count)
{
    if (builder_ != nullptr && key != nullptr) {
        // Without items there is nothing to copy (and nothing to count up to a NULL).
        append(builder_, key, g_variant_new_strv(items, items != nullptr ? count : 0));
    }
    return *this;
}

GVariant* DictBuilder::build()
{
    if (builder_ == nullptr) {
        return nullptr;
    }
    // The result is floating; the builder is released at once, so a second build answers NULL and
    // later adds are ignored.
    GVariant* dictionary = g_variant_builder_end(builder_);
    release_builder(std::exchange(builder_, nullptr));
    return dictionary;
}

DictView::DictView(GVariantDict* dict) : dict_(dict) {}

DictView::DictView(DictView&& other) noexcept : dict_(std::exchange(other.dict_, nullptr)) {}

DictView& DictView::operator=(DictView&& other) noexcept
{
    if (this != &other) {
        if (dict_ != nullptr) {
            g_variant_dict_unref(dict_);
        }
        dict_ = std::exchange(other.dict_, nullptr);
    }
    return *this;
}

DictView::~DictView()
{
    if (dict_ != nullptr) {
        g_variant_dict_unref(dict_);
    }
}

std::optional<DictView> DictView::init(GVariant* value)
{
    // Only an a{sv} gives a view; callers answer anything else as a format or addon fault.
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
        return std::nullopt;
    }
    GVariantDict* dict = g_variant_dict_new(value);
    if (dict == nullptr) {
        return std::nullopt;
    }
    return DictView(dict);
}

std::optional<int32_t> DictView::getInt32(const char* key) const
{
    // A value stored under another type counts as absent: a "param1" sent as uint32 is a missing
    // int32.
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_INT32)) {
        return g_variant_get_int32(value.get());
    }
    return std::nullopt;
}

std::optional<int64_t> DictView::getInt64(const char* key) const
{
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_INT64)) {
        return g_variant_get_int64(value.get());
    }
    return std::nullopt;
}

std::optional<uint32_t> DictView::getUint32(const char* key) const
{
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_UINT32)) {
        return g_variant_get_uint32(value.get());
    }
    return std::nullopt;
}

std::optional<uint64_t> DictView::getUint64(const char* key) const
{
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_UINT64)) {
        return g_variant_get_uint64(value.get());
    }
    return std::nullopt;
}

std::optional<std::string> DictView::getString(const char* key) const
{
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_STRING)) {
        gsize length = 0;
        const char* text = g_variant_get_string(value.get(), &length);
        // An empty string answers empty, the same as an absent key.
        if (length > 0) {
            return std::string(text, length);
        }
    }
    return std::nullopt;
}

std::optional<bool> DictView::getBool(const char* key) const
{
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_BOOLEAN)) {
        return g_variant_get_boolean(value.get()) != FALSE;
    }
    return std::nullopt;
}

GVariant* DictView::getVariant(const char* key) const
{
    // Entries added by addVariant are boxed again by "{sv}", so they are stored as "v"; this
    // unwraps that box and returns a new reference the caller must release.
    if (auto value = lookup(dict_, key, G_VARIANT_TYPE_VARIANT)) {
        return g_variant_get_variant(value.get());
    }
    return nullptr;
}

const char** DictView::getStringArray(const char* key, uint64_t* count) const
{
    auto value = lookup(dict_, key, G_VARIANT_TYPE_STRING_ARRAY);
    if (!value) {
        return nullptr;
    }
    // The dictionary keeps its own reference to the array, so the strings outlive
    // the reference dropped here.
    gsize length = 0;
    // Only the pointer array is newly allocated and must be released with g_free; the strings stay
    // inside the dictionary's value. When the key is missing, `count` is left untouched.
    const char** strings = g_variant_get_strv(value.get(), &length);
    if (count != nullptr) {
        *count = length;
    }
    return strings;
}

int64_t VariantArray::loopWhile(GVariant* array,
                                const std::function<bool(int64_t, GVariant*)>& fn)
{
    // -1 for no array and -2 for a value that is not an array; otherwise the number of calls made,
    // counting the one that stops the loop.
    if (array == nullptr) {
        return -1;
    }
    if (!g_variant_is_of_type(array, G_VARIANT_TYPE_ARRAY)) {
        return -2;
    }
    const gsize elements = g_variant_n_children(array);
    int64_t calls = 0;
    for (gsize index = 0; index < elements; ++index) {
        // Held so that an fn that throws (an empty one does) leaks nothing.
        GVariantPtr element(g_variant_get_child_value(array, index));
        ++calls;
        // With five elements and an fn that answers false at index 2, the loop stops with a count
        // of 3. The element is unreffed after each call, so fn must take its own reference to keep
        // it.
        if (!fn(static_cast<int64_t>(index), element.get())) {
            break;
        }
    }
    return calls;
}

}  // namespace glib_helper
