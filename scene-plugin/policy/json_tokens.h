// The first pass of every JSON reader of the scene half (scene files, the tool's
// configuration): nlohmann's SAX parser turns the bytes into a flat list of tokens (it
// owns JSON syntax, string unescaping and UTF-8 validation), each with the byte span
// it came from. With them go the texts the readers share: how a found value is named
// and where a reader stopped, as line and column.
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
    // The token's text is document[offset, end). A NestingError sits on the bracket
    // that went too deep; a SyntaxError has offset = end = the bytes the tokenizer had
    // read when it stopped.
    std::size_t offset = 0;
    std::size_t end = 0;
};
using Kind = Token::Kind;

// The tokens of `document`, stopped at the first syntax fault or at the nesting
// limit, which then becomes the last token (SyntaxError or NestingError). A list
// that would end without either gets a closing SyntaxError at the end of the input,
// so every look-ahead stays in bounds. Bytes the parser passes over that are no JSON
// (a byte order mark) end the list there with the SyntaxError "expected value".
[[nodiscard]] std::vector<Token> tokenize(std::string_view document);

// The first byte at or after `at` that is not JSON whitespace (the size when none is).
[[nodiscard]] std::size_t skip_whitespace(std::string_view document, std::size_t at);

// How a found value is named in "invalid type" and "invalid value" messages. An
// integer too long for 64 bits (a Float with integer text) is named as the integer it is.
[[nodiscard]] std::string describe(const Token& token);

// Whether a Float's source text is a whole number ("99999999999999999999").
[[nodiscard]] bool is_integer_text(std::string_view text);

// A reader's stop after `at` bytes: line from 1, column = bytes read on that line.
struct Location {
    std::size_t line = 0;
    std::size_t column = 0;
};
[[nodiscard]] Location locate(std::string_view document, std::size_t at);

// "<message> at line L column C", the one form every reader's failure takes.
[[nodiscard]] std::string located_message(std::string_view message, Location location);

}  // namespace scene::json_detail
