// Construction and typed access of scene variable values.
#include "variable_types.h"

#include <array>
#include <utility>

namespace scene {
namespace {

// The position of a tag is its VariableKind, 0..6. Str, Int and Bool (7..9) lie past the end and
// have no tag.
constexpr std::array<std::string_view, 7> kListTags = {
    "uid", "username", "kmod", "path", "package", "func", "path_package",
};

// This carries the variant index as a type, so std::in_place_index and std::get_if receive it as a
// compile-time constant inside generic lambdas.
template <std::size_t I>
using StrListAlt = std::integral_constant<std::size_t, I>;

// Dispatches a runtime StrListKind to the compile-time variant index it names.
template <typename Fn>
auto with_str_list_index(StrListKind kind, Fn&& fn) {
    // StrListKind n selects alternative n + 1, the same mapping as variable_kind_of. For example,
    // Path (2) selects alternative 3.
    switch (kind) {
    case StrListKind::Username: return fn(StrListAlt<1>{});
    case StrListKind::Kmod: return fn(StrListAlt<2>{});
    case StrListKind::Path: return fn(StrListAlt<3>{});
    case StrListKind::Package: return fn(StrListAlt<4>{});
    case StrListKind::Func: return fn(StrListAlt<5>{});
    case StrListKind::PathPackage: return fn(StrListAlt<6>{});
    }
    return fn(StrListAlt<0>{});  // unreachable for valid kinds; index 0 is never a StrList
}

}  // namespace

// A kind of 7, 8 or 9 indexes past the table and gets an empty view.
std::string_view variable_kind_tag(VariableKind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return index < kListTags.size() ? kListTags[index] : std::string_view{};
}

// This is a linear scan of seven tags, so it can only yield kinds 0..6.
std::optional<VariableKind> variable_kind_from_tag(std::string_view tag) noexcept {
    for (std::size_t i = 0; i < kListTags.size(); ++i) {
        if (kListTags[i] == tag) {
            return static_cast<VariableKind>(i);
        }
    }
    return std::nullopt;
}

VariableTypes VariableTypes::uid(IntList values) {
    return VariableTypes(Storage(std::in_place_index<0>, std::move(values)));
}

// If the fallback index 0 is reached, the list is stored as a Username list (alternative 1),
// because alternative 0 holds integers.
VariableTypes VariableTypes::str_list(StrListKind kind, StrList values) {
    return with_str_list_index(kind, [&](auto index) {
        if constexpr (decltype(index)::value == 0) {
            return VariableTypes(Storage(std::in_place_index<1>, std::move(values)));
        } else {
            return VariableTypes(Storage(std::in_place_index<decltype(index)::value>, std::move(values)));
        }
    });
}

VariableTypes VariableTypes::str(std::string value) {
    return VariableTypes(Storage(std::in_place_index<7>, std::move(value)));
}

VariableTypes VariableTypes::integer(std::int32_t value) {
    return VariableTypes(Storage(std::in_place_index<8>, value));
}

VariableTypes VariableTypes::boolean(bool value) {
    return VariableTypes(Storage(std::in_place_index<9>, value));
}

// std::get_if gives nullptr whenever another alternative is active.
VariableTypes::IntList* VariableTypes::uid_list() noexcept { return std::get_if<0>(&value_); }
const VariableTypes::IntList* VariableTypes::uid_list() const noexcept { return std::get_if<0>(&value_); }

// This reuses the const overload. Because *this is non-const here, the cast only removes the const
// that std::as_const added.
VariableTypes::StrList* VariableTypes::str_list(StrListKind kind) noexcept {
    return const_cast<StrList*>(std::as_const(*this).str_list(kind));
}

const VariableTypes::StrList* VariableTypes::str_list(StrListKind kind) const noexcept {
    // For the fallback index 0 the answer is nullptr, since alternative 0 is never a string list.
    return with_str_list_index(kind, [&](auto index) -> const StrList* {
        if constexpr (decltype(index)::value == 0) {
            return nullptr;
        } else {
            return std::get_if<decltype(index)::value>(&value_);
        }
    });
}

// Indexes 1..6 map back to StrListKind index - 1, then dispatch again. For example, index 3
// becomes StrListKind 2 (Path) and reads alternative 3.
const VariableTypes::StrList* VariableTypes::any_str_list() const noexcept {
    const auto index = value_.index();
    if (index < 1 || index > 6) {
        return nullptr;
    }
    return str_list(static_cast<StrListKind>(index - 1));
}

// Access goes by index like the lists do. Indexes 7, 8 and 9 are the only string, int32 and bool
// alternatives.
const std::string* VariableTypes::as_str() const noexcept { return std::get_if<7>(&value_); }
const std::int32_t* VariableTypes::as_int() const noexcept { return std::get_if<8>(&value_); }
const bool* VariableTypes::as_bool() const noexcept { return std::get_if<9>(&value_); }

}  // namespace scene
