// GVariant dictionary helpers shared by the scene plug-ins: building a response
// dictionary, typed look-ups in a request dictionary, and walking an array value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <glib.h>

#include "tarvo_scene/export.h"

namespace glib_helper {

// Builds one "a{sv}" dictionary. Owns its GLib builder until build() hands the
// finished value out; a moved-from or built DictBuilder owns nothing and adds nothing.
class TARVO_SCENE_CXX_EXPORT DictBuilder {
public:
    DictBuilder();
    DictBuilder(DictBuilder&& other) noexcept;
    DictBuilder& operator=(DictBuilder&& other) noexcept;
    DictBuilder(const DictBuilder&) = delete;
    DictBuilder& operator=(const DictBuilder&) = delete;
    ~DictBuilder();

    DictBuilder& addInt32(const char* key, int32_t value);
    DictBuilder& addInt64(const char* key, int64_t value);
    DictBuilder& addUint32(const char* key, uint32_t value);
    DictBuilder& addUint64(const char* key, uint64_t value);
    // Adds nothing for a NULL value.
    DictBuilder& addString(const char* key, const char* value);
    DictBuilder& addBool(const char* key, bool value);
    // Boxes `value` once more, so the entry reads as a variant of a variant. Takes
    // over a floating value, otherwise adds a reference; adds nothing for NULL.
    DictBuilder& addVariant(const char* key, GVariant* value);
    // Copies the first `count` strings of `items`; count -1 means NULL-terminated.
    DictBuilder& addStringArray(const char* key, const char* const* items, int64_t count);

    // The finished dictionary as a new floating reference; releases the builder.
    GVariant* build();

private:
    GVariantBuilder* builder_;
};

// Typed look-up in a request or addon dictionary. A key that is absent or holds
// another type counts as missing. Strings handed out by getStringArray point into
// the view's dictionary and stay valid while the view lives.
class TARVO_SCENE_CXX_EXPORT DictView {
public:
    explicit DictView(GVariantDict* dict);
    DictView(DictView&& other) noexcept;
    DictView& operator=(DictView&& other) noexcept;
    DictView(const DictView&) = delete;
    DictView& operator=(const DictView&) = delete;
    ~DictView();

    // Empty unless `value` is an "a{sv}"; `value` stays the caller's.
    static std::optional<DictView> init(GVariant* value);

    std::optional<int32_t> getInt32(const char* key) const;
    std::optional<int64_t> getInt64(const char* key) const;
    std::optional<uint32_t> getUint32(const char* key) const;
    std::optional<uint64_t> getUint64(const char* key) const;
    // An empty string counts as missing.
    std::optional<std::string> getString(const char* key) const;
    std::optional<bool> getBool(const char* key) const;
    // The value held in a "v" entry, as a new reference the caller releases.
    GVariant* getVariant(const char* key) const;
    // A new NULL-terminated array (release with g_free; the strings stay the view's)
    // and its length through `count`; NULL, with `count` untouched, when missing.
    const char** getStringArray(const char* key, uint64_t* count) const;

private:
    GVariantDict* dict_;
};

class TARVO_SCENE_CXX_EXPORT VariantArray {
public:
    // Calls fn(index, element) for each element until fn returns false. Answers the
    // number of calls, -1 for a NULL array and -2 for a value that is no array.
    static int64_t loopWhile(GVariant* array, const std::function<bool(int64_t, GVariant*)>& fn);
};

}  // namespace glib_helper
