// Messages, codes and logging of scene error chains.
#include "error.h"

#include "log.h"

#include <cstring>

#include <fmt/format.h>

namespace scene {
namespace {

// Merges several lambdas into one callable, so std::visit can pick the lambda whose parameter
// matches the active alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Implicit in C++20; spelled out for the clang of the fuzzing build.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// With glibc, os_error_text(ENOENT) gives "No such file or directory (os error 2)".
std::string os_error_text(int os_errno) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = ::strerror_r(os_errno, buffer, sizeof(buffer));
    return fmt::format("{} (os error {})", text, os_errno);
}

// Looks up the alternative's index in scene_error_codes, so that table must list codes in the same
// order as the variant's alternatives.
std::int32_t SceneError::code() const noexcept { return scene_error_codes[value_.index()]; }

std::string_view SceneError::variant_name() const noexcept {
    // One name per alternative in variant order. An alternative added to the variant needs its
    // name here as well, or the lookup runs past the array.
    static constexpr std::array<std::string_view, 21> names{
        "General", "InvalidParam", "LoadJsonFailed", "WriteJsonFailed", "WritePolicyFailed",
        "ModuleNotFound", "VariableNotFound", "ValueAreadyExists", "PolicyPathNotFound",
        "ValueNotExists", "CStrUtf8Error", "IoError", "PermissionDenied", "NotSupportVext",
        "ReadonlyFilesystem", "CompileInitPolicy", "SyncPolicy", "MergePolicy", "DlopenError",
        "DlsymError", "UnknownError"};
    return names[value_.index()];
}

// This overload set has no generic fallback, so an alternative without its own lambda fails to
// compile instead of yielding an empty message.
std::string SceneError::message() const {
    return std::visit(
        Overloaded{
            [](const General& e) { return "Error: " + e.text; },
            [](const InvalidParam& e) { return "invalid parameter " + e.text; },
            [](const LoadJsonFailed& e) { return fmt::format("failed to load json from {}: {}", e.path, e.err); },
            [](const WriteJsonFailed& e) { return fmt::format("failed to write json to {}: {}", e.path, e.err); },
            [](const WritePolicyFailed& e) {
                return fmt::format("failed to write policy to {}: {}", e.path, e.err);
            },
            [](const ModuleNotFound& e) { return fmt::format("Module {} not found", e.name); },
            [](const VariableNotFound& e) { return fmt::format("Variable {} not found", e.name); },
            // The value comes first in these two texts, unlike the field order.
            [](const ValueAreadyExists& e) { return fmt::format("value {} already exists in {}", e.value, e.variable); },
            [](const PolicyPathNotFound& e) { return fmt::format("Policy path {} not found", e.path); },
            [](const ValueNotExists& e) { return fmt::format("value {} not exists in {}", e.value, e.variable); },
            [](const CStrUtf8Error&) { return std::string("invalid utf-8 cstr"); },
            [](const IoError&) { return std::string("io error"); },
            [](const PermissionDenied&) { return std::string("not authorized, permission denied"); },
            [](const NotSupportVext&) { return std::string("vext is disable or not support vext"); },
            [](const ReadonlyFilesystem&) { return std::string("readonly filesystem"); },
            [](const CompileInitPolicy&) { return std::string("failed to compile policy"); },
            [](const SyncPolicy&) { return std::string("failed to sync policy"); },
            [](const MergePolicy&) { return std::string("failed to merge policy"); },
            [](const DlopenError& e) { return "failed to dlopen " + e.path; },
            [](const DlsymError& e) { return fmt::format("failed to dlsym {} from {}", e.method, e.path); },
            [](const UnknownError&) { return std::string("unknown error"); },
        },
        value_);
}

// Mimics a derived Debug print. Alternatives with fields add them quoted and escaped by {:?}, so
// ModuleNotFound{"x"} gives ModuleNotFound("x"). The catch-all lambda leaves data-less ones, such
// as PermissionDenied, as the bare name.
std::string SceneError::debug_text() const {
    std::string fields = std::visit(
        Overloaded{
            [](const General& e) { return fmt::format("({:?})", e.text); },
            [](const InvalidParam& e) { return fmt::format("({:?})", e.text); },
            [](const LoadJsonFailed& e) { return fmt::format(" {{ path: {:?}, err: {:?} }}", e.path, e.err); },
            [](const WriteJsonFailed& e) { return fmt::format(" {{ path: {:?}, err: {:?} }}", e.path, e.err); },
            [](const WritePolicyFailed& e) { return fmt::format(" {{ path: {:?}, err: {:?} }}", e.path, e.err); },
            [](const ModuleNotFound& e) { return fmt::format("({:?})", e.name); },
            [](const VariableNotFound& e) { return fmt::format("({:?})", e.name); },
            [](const ValueAreadyExists& e) {
                return fmt::format(" {{ variable: {:?}, value: {:?} }}", e.variable, e.value);
            },
            [](const PolicyPathNotFound& e) { return fmt::format("({:?})", e.path); },
            [](const ValueNotExists& e) {
                return fmt::format(" {{ variable: {:?}, value: {:?} }}", e.variable, e.value);
            },
            [](const CStrUtf8Error& e) { return fmt::format("({:?})", e.description); },
            [](const IoError& e) { return fmt::format("({:?})", os_error_text(e.os_errno)); },
            [](const DlopenError& e) { return fmt::format(" {{ path: {:?} }}", e.path); },
            [](const DlsymError& e) { return fmt::format(" {{ method: {:?}, path: {:?} }}", e.method, e.path); },
            [](const auto&) { return std::string(); },
        },
        value_);
    return std::string(variant_name()) + fields;
}

// Builds a chain whose first entry holds the scene error and its message. IoError and
// CStrUtf8Error get a second, plain entry holding the OS text or the UTF-8 description, so that
// detail appears as a cause.
Error Error::from(SceneError error) {
    Error chain;
    Entry cause;
    bool has_cause = false;
    if (const auto* io = error.get_if<SceneError::IoError>()) {
        cause = Entry{os_error_text(io->os_errno), std::nullopt, io->os_errno};
        has_cause = true;
    } else if (const auto* utf8 = error.get_if<SceneError::CStrUtf8Error>()) {
        cause = Entry{utf8->description, std::nullopt, 0};
        has_cause = true;
    }
    // The message has to be taken before the next line moves `error` into the entry.
    std::string text = error.message();
    chain.entries_.push_back(Entry{std::move(text), std::move(error), 0});
    if (has_cause) chain.entries_.push_back(std::move(cause));
    return chain;
}

// A one-entry chain that keeps the errno next to its text.
Error Error::io(int os_errno) {
    Error chain;
    chain.entries_.push_back(Entry{os_error_text(os_errno), std::nullopt, os_errno});
    return chain;
}

Error Error::message(std::string text) {
    Error chain;
    chain.entries_.push_back(Entry{std::move(text), std::nullopt, 0});
    return chain;
}

// New context goes to the front and becomes the outermost text. For example,
// Error::io(2).context("load") joins to "load: No such file or directory (os error 2)".
Error& Error::context(std::string text) & {
    // Chains are a handful of entries long: inserting at the front costs nothing worth a deque.
    entries_.insert(entries_.begin(), Entry{std::move(text), std::nullopt, 0});
    return *this;
}

// Lets a temporary chain be extended in a single expression, such as Error::io(e).context("...").
Error&& Error::context(std::string text) && { return std::move(context(std::move(text))); }

const SceneError* Error::root_scene_error() const noexcept {
    const auto& scene_error = root().scene_error;
    return scene_error ? &*scene_error : nullptr;
}

// Joins every entry from outermost to innermost with ": ", which is the one-line form sent to the
// system log.
std::string Error::chain_text() const {
    std::string text;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0) text += ": ";
        text += entries_[i].text;
    }
    return text;
}

// For [A, B] this gives "A\n\nCaused by:\n    B". For [A, B, C] each cause is numbered from 0: "
// 0: B" and "    1: C".
std::string Error::report_text() const {
    std::string text = outermost().text;
    const std::size_t causes = entries_.size() - 1;
    if (causes == 0) return text;
    text += "\n\nCaused by:";
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        text += "\n    ";
        if (causes >= 2) text += fmt::format("{}: ", i - 1);
        text += entries_[i].text;
    }
    return text;
}

// The chain's number comes from the root entry's SceneError. A chain whose root carries none, such
// as one made by io or message, answers non_scene_error_code.
std::int32_t Error::code() const noexcept {
    // IoError and CStrUtf8Error always have a plain cause behind them, so their
    // table entries are never what a chain returns.
    const SceneError* root_error = root_scene_error();
    return root_error ? root_error->code() : non_scene_error_code;
}

// Joining the chain allocates. If that throws, only the outermost text is logged, so some record
// of the failure still reaches the log.
void log_error_with_causes(const Error& error) noexcept {
    try {
        log_message(LogLevel::Error, error.chain_text());
    } catch (...) {
        // Out of memory while joining: fall back to the outermost text alone.
        log_message(LogLevel::Error, error.text());
    }
}

// Takes the chain by value, logs it with all its causes, then hands back its numeric code.
std::int32_t result_to_code(Error error) noexcept {
    log_error_with_causes(error);
    return error.code();
}

}  // namespace scene
