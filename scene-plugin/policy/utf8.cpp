// UTF-8 validation and repair for bytes that come from outside.
#include "utf8.h"

#include <fmt/format.h>

namespace scene {
namespace {

// The result of one decoding step. length is at least 1 on every return path, so the loops below
// always advance and end.
struct Sequence {
    std::size_t length;  // bytes consumed: the whole character, or the maximal ill-formed subpart
    bool valid;
    bool truncated;      // ill-formed only because the input ended
};

// One step of the well-formedness table of the Unicode standard (table 3-7), so
// overlong forms, surrogates and values above U+10FFFF are all rejected.
Sequence next_sequence(std::string_view bytes, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true, false};

    std::size_t length = 0;
    // Only the second byte gets a narrower range. E0 needs A0..BF (no overlong form), ED needs
    // 80..9F (no surrogates), F0 needs 90..BF (no overlong form) and F4 needs 80..8F (nothing
    // above U+10FFFF).
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        // Continuation bytes 80..BF, the overlong leads C0/C1 and F5..FF are each consumed as one
        // ill-formed byte.
        return {1, false, false};
    }

    for (std::size_t k = 1; k < length; ++k) {
        // For example, "\xE2\x82" at the end of the input gives {2, false, true}.
        if (at + k >= bytes.size()) return {k, false, true};
        unsigned char low = k == 1 ? second_low : 0x80;
        unsigned char high = k == 1 ? second_high : 0xBF;
        // The offending byte is not counted, so it starts the next step. For example, "\xE2\x41"
        // gives length 1, and 'A' is then read as a valid character.
        if (byte(at + k) < low || byte(at + k) > high) return {k, false, false};
    }
    return {length, true, false};
}

}  // namespace

// bytes[0] is read unconditionally, so an empty view must not be passed.
std::size_t utf8_sequence_length(std::string_view bytes) noexcept {
    Sequence sequence = next_sequence(bytes, 0);
    return sequence.valid ? sequence.length : 0;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        Sequence sequence = next_sequence(bytes, at);
        if (!sequence.valid) {
            // The offset is where the faulty sequence starts, not where the bad byte sits.
            if (sequence.truncated) return fmt::format("incomplete utf-8 byte sequence at byte offset {}", at);
            return fmt::format("invalid utf-8 byte sequence of {} bytes at byte offset {}", sequence.length, at);
        }
        at += sequence.length;
    }
    return std::nullopt;
}

// Output can grow past the reservation, since one bad byte becomes three. For example, "\xE2\x82A"
// becomes U+FFFD followed by "A".
std::string to_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        Sequence sequence = next_sequence(bytes, at);
        if (sequence.valid)
            text.append(bytes.substr(at, sequence.length));
        else
            text.append(replacement);
        at += sequence.length;
    }
    return text;
}

Result<std::string> text_from_cstr(const char* cstr) {
    // The length comes from the first NUL. A null cstr is not checked here.
    std::string_view bytes(cstr);
    if (auto fault = utf8_fault(bytes)) return std::unexpected(Error::from(SceneError::CStrUtf8Error{std::move(*fault)}));
    return std::string(bytes);
}

}  // namespace scene
