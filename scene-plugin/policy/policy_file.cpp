// Reading a file as text and a scene file as a tree (see policy_file.h).
#include "policy_file.h"

#include "utf8.h"
#include "whole_file.h"

namespace scene {

// os_errno 0 is only produced by read_text_file when the UTF-8 check fails, so zero selects the
// UTF-8 text.
std::string TextFault::description() const {
    return os_errno != 0 ? os_error_text(os_errno) : std::string("stream did not contain valid UTF-8");
}

Error TextFault::error() const { return os_errno != 0 ? Error::io(os_errno) : Error::message(description()); }

std::expected<std::string, TextFault> read_text_file(const std::string& path) {
    auto content = read_whole_file(path);
    if (!content) return std::unexpected(TextFault{content.error().value()});
    // The whole content is checked before anything is returned, so a caller gets either all the
    // text or a fault.
    if (utf8_fault(*content)) return std::unexpected(TextFault{0});
    return std::move(*content);
}

Error PolicyFileFault::error(std::string parse_context) const {
    // A text fault ignores parse_context; only a document that is not a scene gets the context
    // added to its message.
    if (const TextFault* text = text_fault()) return text->error();
    Error error = Error::message(std::get<JsonError>(cause).message);
    if (!parse_context.empty()) error.context(std::move(parse_context));
    return error;
}

std::expected<Policy, PolicyFileFault> read_policy_file(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(PolicyFileFault{text.error()});
    auto policy = parse_policy(*text);
    if (!policy) return std::unexpected(PolicyFileFault{std::move(policy.error())});
    return std::move(*policy);
}

}  // namespace scene
