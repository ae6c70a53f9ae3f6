// Error values of the scene half: the SceneError vocabulary with its C return codes,
// and scene::Error, a chain of causes that gathers context texts on its way up and
// becomes one C return code only at an exported C function.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scene {

// The failures the scene core and the scene libraries report. The order of the
// alternatives is their number, which selects the C code (see scene_error_codes).
class SceneError {
public:
    struct General { std::string text; };
    struct InvalidParam { std::string text; };
    struct LoadJsonFailed { std::string path; std::string err; };
    struct WriteJsonFailed { std::string path; std::string err; };
    struct WritePolicyFailed { std::string path; std::string err; };
    struct ModuleNotFound { std::string name; };
    struct VariableNotFound { std::string name; };
    struct ValueAreadyExists { std::string variable; std::string value; };
    struct PolicyPathNotFound { std::string path; };
    struct ValueNotExists { std::string variable; std::string value; };
    // Carries the decoder's description of the fault; it becomes the chain's root.
    struct CStrUtf8Error { std::string description; };
    // Carries the operating-system error number; it becomes the chain's root.
    struct IoError { int os_errno = 0; };
    struct PermissionDenied {};
    struct NotSupportVext {};
    struct ReadonlyFilesystem {};
    struct CompileInitPolicy {};
    struct SyncPolicy {};
    struct MergePolicy {};
    struct DlopenError { std::string path; };
    struct DlsymError { std::string method; std::string path; };
    struct UnknownError {};

    using Variant = std::variant<General, InvalidParam, LoadJsonFailed, WriteJsonFailed,
                                 WritePolicyFailed, ModuleNotFound, VariableNotFound,
                                 ValueAreadyExists, PolicyPathNotFound, ValueNotExists,
                                 CStrUtf8Error, IoError, PermissionDenied, NotSupportVext,
                                 ReadonlyFilesystem, CompileInitPolicy, SyncPolicy, MergePolicy,
                                 DlopenError, DlsymError, UnknownError>;

    // Same order as Variant, for switches and tables.
    enum class Kind : std::uint8_t {
        General, InvalidParam, LoadJsonFailed, WriteJsonFailed, WritePolicyFailed,
        ModuleNotFound, VariableNotFound, ValueAreadyExists, PolicyPathNotFound,
        ValueNotExists, CStrUtf8Error, IoError, PermissionDenied, NotSupportVext,
        ReadonlyFilesystem, CompileInitPolicy, SyncPolicy, MergePolicy, DlopenError,
        DlsymError, UnknownError,
    };

    template <typename V>
        requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, SceneError>)
    SceneError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: implicit on purpose

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    [[nodiscard]] std::int32_t code() const noexcept;
    // The display text, e.g. "value /usr/bin/foo already exists in exectl_file_permissive_list".
    [[nodiscard]] std::string message() const;
    // Variant name and named fields, for debugging only.
    [[nodiscard]] std::string debug_text() const;
    [[nodiscard]] std::string_view variant_name() const noexcept;

    [[nodiscard]] const Variant& variant() const noexcept { return value_; }
    template <typename V>
    [[nodiscard]] const V* get_if() const noexcept { return std::get_if<V>(&value_); }
    template <typename V>
    [[nodiscard]] bool is() const noexcept { return std::holds_alternative<V>(value_); }

private:
    Variant value_;
};

// C return code per SceneError number.
inline constexpr std::array<std::int32_t, 21> scene_error_codes{
    -100, -1, -100, -8, -8, -100, -3, -2, -100, -3, -100,
    -100, -4, -5, -6, -13, -10, -17, -15, -16, -100,
};
static_assert(scene_error_codes.size() == std::variant_size_v<SceneError::Variant>);

// Code of a chain whose root cause is not a SceneError.
inline constexpr std::int32_t non_scene_error_code = 1;

// "<strerror text> (os error N)", the way an operating-system error reads everywhere.
[[nodiscard]] std::string os_error_text(int os_errno);

// An error chain, outermost entry first, root cause last. Never empty.
class Error {
public:
    struct Entry {
        std::string text;                       // what the entry shows of itself
        std::optional<SceneError> scene_error;  // set when the entry is a SceneError
        int os_errno = 0;                       // set when the entry is an OS error
    };

    // A SceneError; IoError and CStrUtf8Error bring their cause along as the root.
    static Error from(SceneError error);
    // An operating-system error as a plain (non-SceneError) root.
    static Error io(int os_errno);
    // Any other plain root, e.g. a JSON reader's message or "failed to deploy policy: ret=3".
    static Error message(std::string text);

    Error(SceneError error) : Error(from(std::move(error))) {}  // NOLINT: implicit on purpose

    // Wraps the chain in a context text, which becomes the new outermost entry.
    Error& context(std::string text) &;
    Error&& context(std::string text) &&;

    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] const Entry& outermost() const noexcept { return entries_.front(); }
    [[nodiscard]] const Entry& root() const noexcept { return entries_.back(); }
    // The root's SceneError, or null when the root is a plain error.
    [[nodiscard]] const SceneError* root_scene_error() const noexcept;

    // The outermost entry's text.
    [[nodiscard]] const std::string& text() const noexcept { return outermost().text; }
    // Every entry's text from outside in, joined with ": ".
    [[nodiscard]] std::string chain_text() const;
    // The multi-line form: the outermost text, then, when there are causes, a blank
    // line, "Caused by:" and one line per cause indented by four blanks, numbered
    // from 0 ("0: ") when there are two or more.
    [[nodiscard]] std::string report_text() const;
    // The C return code: the root's SceneError code, else 1.
    [[nodiscard]] std::int32_t code() const noexcept;

private:
    Error() = default;
    std::vector<Entry> entries_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Adds a context text to a failed result; a success passes through.
template <typename T>
Result<T> with_context(Result<T>&& result, std::string text) {
    if (!result) result.error().context(std::move(text));
    return std::move(result);
}

// Writes the whole chain at error level as one line. Never throws.
void log_error_with_causes(const Error& error) noexcept;

// Turns an outcome into the C return code (0 on success); a failure is logged
// with log_error_with_causes first. Never throws.
[[nodiscard]] std::int32_t result_to_code(Error error) noexcept;

template <typename T>
[[nodiscard]] std::int32_t result_to_code(Result<T>&& result) noexcept {
    if (result) return 0;
    return result_to_code(std::move(result.error()));
}

}  // namespace scene
