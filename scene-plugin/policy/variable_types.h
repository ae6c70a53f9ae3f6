// The typed value of a scene variable: one of seven tagged lists or a bare string,
// integer or boolean, and the small enumeration the list operations use to say which
// string list they expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scene {

// The alternatives of VariableTypes; the number is the alternative's position, which
// is also the numeric form of a list tag in a scene file.
enum class VariableKind : std::uint8_t {
    Uid = 0,
    Username = 1,
    Kmod = 2,
    Path = 3,
    Package = 4,
    Func = 5,
    PathPackage = 6,
    Str = 7,
    Int = 8,
    Bool = 9,
};

// The string-list alternative a list operation expects; its value is the
// alternative's number minus one, as the scene libraries pass it.
enum class StrListKind : std::uint8_t {
    Username = 0,
    Kmod = 1,
    Path = 2,
    Package = 3,
    Func = 4,
    PathPackage = 5,
};

[[nodiscard]] constexpr VariableKind variable_kind_of(StrListKind kind) noexcept {
    return static_cast<VariableKind>(static_cast<std::uint8_t>(kind) + 1);
}

// The scene-file tag of a list alternative ("uid" ... "path_package"); empty for the
// untagged Str, Int and Bool.
[[nodiscard]] std::string_view variable_kind_tag(VariableKind kind) noexcept;

// A list alternative by its exact, case-sensitive tag.
[[nodiscard]] std::optional<VariableKind> variable_kind_from_tag(std::string_view tag) noexcept;

class VariableTypes {
public:
    using IntList = std::vector<std::int32_t>;
    using StrList = std::vector<std::string>;
    // Index = VariableKind. Six alternatives share StrList, so access goes by index,
    // never by type.
    using Storage = std::variant<IntList, StrList, StrList, StrList, StrList, StrList,
                                 StrList, std::string, std::int32_t, bool>;

    // An empty Str.
    VariableTypes() : value_(std::in_place_index<7>) {}

    [[nodiscard]] static VariableTypes uid(IntList values);
    [[nodiscard]] static VariableTypes str_list(StrListKind kind, StrList values);
    [[nodiscard]] static VariableTypes str(std::string value);
    [[nodiscard]] static VariableTypes integer(std::int32_t value);
    [[nodiscard]] static VariableTypes boolean(bool value);

    [[nodiscard]] VariableKind kind() const noexcept {
        return static_cast<VariableKind>(value_.index());
    }

    // The list when the value holds exactly this alternative, else nullptr.
    [[nodiscard]] IntList* uid_list() noexcept;
    [[nodiscard]] const IntList* uid_list() const noexcept;
    [[nodiscard]] StrList* str_list(StrListKind kind) noexcept;
    [[nodiscard]] const StrList* str_list(StrListKind kind) const noexcept;
    // The list of whichever string-list alternative the value holds, else nullptr.
    [[nodiscard]] const StrList* any_str_list() const noexcept;

    [[nodiscard]] const std::string* as_str() const noexcept;
    [[nodiscard]] const std::int32_t* as_int() const noexcept;
    [[nodiscard]] const bool* as_bool() const noexcept;

    [[nodiscard]] const Storage& storage() const noexcept { return value_; }
    [[nodiscard]] Storage& storage() noexcept { return value_; }

    friend bool operator==(const VariableTypes&, const VariableTypes&) = default;

private:
    explicit VariableTypes(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

}  // namespace scene
