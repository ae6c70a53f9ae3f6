// The first pass of the scene JSON reader: nlohmann's SAX parser turns the bytes
// into a flat list of tokens (it owns JSON syntax, string unescaping and UTF-8
// validation). Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scene::json_detail {

// Arrays and objects nested deeper are refused ("recursion limit exceeded").
constexpr std::size_t kMaxNesting = 128;

struct Token {
    enum class Kind : std::uint8_t {
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        Key,
        String,
        Null,
        Bool,
        Unsigned,
        Signed,
        Float,
        SyntaxError,
        NestingError,
    };
    explicit Token(Kind token_kind) : kind(token_kind) {}

    Kind kind;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    // String and key values, the source text of a Float, the message of a SyntaxError.
    std::string text;
    // SyntaxError: bytes the tokenizer had read when it stopped.
    std::size_t offset = 0;
};
using Kind = Token::Kind;

// The tokens of `document`, stopped at the first syntax fault or at the nesting
// limit, which then becomes the last token (SyntaxError or NestingError). A list
// that would end without either gets a closing SyntaxError at the end of the input,
// so every look-ahead stays in bounds.
[[nodiscard]] std::vector<Token> tokenize(std::string_view document);

}  // namespace scene::json_detail
