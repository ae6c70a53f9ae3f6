// First pass of the JSON readers (see json_tokens.h).
#include "json_tokens.h"

#include "policy.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scene::json_detail {
namespace {

// nlohmann's messages name their own position and echo the raw bytes last read; the
// position is ours to add and raw input has no place in a log line.
std::string clean_syntax_message(const std::string& what) {
    std::string message = what;
    if (message.starts_with("[json.exception.")) {
        if (const auto close = message.find("] "); close != std::string::npos) {
            message.erase(0, close + 2);
        }
    }
    if (message.starts_with("parse error")) {
        if (const auto colon = message.find(": "); colon != std::string::npos) {
            message.erase(0, colon + 2);
        }
    }
    if (message.starts_with("number overflow")) {
        return "number out of range";
    }
    constexpr std::string_view kLastRead = "; last read: '";
    if (const auto start = message.find(kLastRead); start != std::string::npos) {
        const auto expected = message.rfind("'; expected ");
        if (expected != std::string::npos && expected >= start + kLastRead.size() - 1) {
            message.erase(start, expected + 1 - start);
        } else {
            message.erase(start);
        }
    }
    return message;
}

class TokenCollector {
public:
    explicit TokenCollector(std::vector<Token>& tokens) : tokens_(tokens) {}

    bool null() { return push(Kind::Null); }
    bool boolean(bool value) {
        push(Kind::Bool);
        tokens_.back().boolean = value;
        return true;
    }
    bool number_integer(std::int64_t value) {
        push(Kind::Signed);
        tokens_.back().signed_value = value;
        return true;
    }
    bool number_unsigned(std::uint64_t value) {
        push(Kind::Unsigned);
        tokens_.back().unsigned_value = value;
        return true;
    }
    bool number_float(double value, const std::string& text) {
        push(Kind::Float);
        tokens_.back().float_value = value;
        tokens_.back().text = text;
        return true;
    }
    bool string(std::string& value) {
        push(Kind::String);
        tokens_.back().text = std::move(value);
        return true;
    }
    bool binary(nlohmann::json::binary_t&) { return true; }  // never produced by the text reader
    bool key(std::string& value) {
        push(Kind::Key);
        tokens_.back().text = std::move(value);
        return true;
    }
    bool start_object(std::size_t) { return open(Kind::BeginObject); }
    bool end_object() { return close(Kind::EndObject); }
    bool start_array(std::size_t) { return open(Kind::BeginArray); }
    bool end_array() { return close(Kind::EndArray); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        push(Kind::SyntaxError);
        tokens_.back().text = clean_syntax_message(error.what());
        tokens_.back().offset = position;
        return false;
    }

private:
    bool push(Kind kind) {
        tokens_.emplace_back(kind);
        return true;
    }
    // Stopping here bounds both the work and the memory a hostile document can cause.
    bool open(Kind kind) {
        if (depth_ == kMaxNesting) {
            push(Kind::NestingError);
            return false;
        }
        ++depth_;
        return push(kind);
    }
    bool close(Kind kind) {
        --depth_;
        return push(kind);
    }

    std::vector<Token>& tokens_;
    std::size_t depth_ = 0;
};

// About as many tokens as `document` yields: one per string or key (two quotes each)
// and two per array or object. Scalars are left out; in a scene they are few.
std::size_t token_estimate(std::string_view document) {
    std::size_t quotes = 0;
    std::size_t containers = 0;
    for (char c : document) {
        quotes += c == '"';
        containers += c == '{' || c == '[';
    }
    return quotes / 2 + containers * 2 + 1;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a token of `kind` can begin with `c`.
bool starts(Kind kind, char c) {
    switch (kind) {
    case Kind::BeginObject: return c == '{';
    case Kind::EndObject: return c == '}';
    case Kind::BeginArray: return c == '[';
    case Kind::EndArray: return c == ']';
    case Kind::NestingError: return c == '{' || c == '[';
    case Kind::Key:
    case Kind::String: return c == '"';
    case Kind::Null: return c == 'n';
    case Kind::Bool: return c == 't' || c == 'f';
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Float: return c == '-' || is_digit(c);
    default: return false;
    }
}

// End of the token text at `from`; the parser vouched for its syntax.
std::size_t token_end(std::string_view in, std::size_t from) {
    switch (in[from]) {
    case '{':
    case '}':
    case '[':
    case ']': return from + 1;
    case 't':
    case 'n': return std::min(in.size(), from + 4);
    case 'f': return std::min(in.size(), from + 5);
    case '"':
        for (std::size_t i = from + 1; i < in.size(); ++i) {
            if (in[i] == '\\') {
                ++i;
            } else if (in[i] == '"') {
                return i + 1;
            }
        }
        return in.size();
    default: {
        // The grammar, not a character class: "01" is the number 0 followed by a fault.
        std::size_t i = from;
        const auto at = [&](auto... accepted) { return i < in.size() && ((in[i] == accepted) || ...); };
        const auto digits = [&] {
            while (i < in.size() && is_digit(in[i])) {
                ++i;
            }
        };
        if (at('-')) {
            ++i;
        }
        if (at('0')) {
            ++i;
        } else {
            digits();
        }
        if (at('.')) {
            ++i;
            digits();
        }
        if (at('e', 'E')) {
            ++i;
            if (at('+', '-')) {
                ++i;
            }
            digits();
        }
        return i;
    }
    }
}

// Gives every token the span of its text. Up to the stop the parser checked the
// syntax, so between two tokens lie only whitespace and the separators "," and ":".
// Where the bytes do not start the next token, the parser passed over something that
// is no JSON (it skips a byte order mark): the list ends there.
void place_tokens(std::string_view document, std::vector<Token>& tokens) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        Token& token = tokens[i];
        if (token.kind == Kind::SyntaxError) {
            token.end = token.offset;
            return;
        }
        while (pos < document.size() && (is_whitespace(document[pos]) || document[pos] == ',' || document[pos] == ':')) {
            ++pos;
        }
        if (pos >= document.size() || !starts(token.kind, document[pos])) {
            tokens.resize(i, Token(Kind::SyntaxError));
            Token stop(Kind::SyntaxError);
            stop.text = "expected value";
            stop.offset = stop.end = std::min(pos + 1, document.size());
            tokens.push_back(std::move(stop));
            return;
        }
        token.offset = pos;
        token.end = token.kind == Kind::NestingError ? pos + 1 : token_end(document, pos);
        pos = token.end;
    }
}

// Shortest round-trip digits laid out the way the readers' messages show floats:
// plain decimals up to 16 integer digits, exponent form beyond.
std::string float_text(double value) {
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.remove_prefix(1);
    }
    const auto e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);
    const int kk = length + k;
    if (k >= 0 && kk <= 16) {
        return sign + digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    }
    if (kk > 0 && kk <= 16) {
        return sign + digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    }
    if (kk > -5 && kk <= 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    }
    if (length == 1) {
        return fmt::format("{}{}e{}", sign, digits, kk - 1);
    }
    return fmt::format("{}{}.{}e{}", sign, digits.front(), digits.substr(1), kk - 1);
}

}  // namespace

std::vector<Token> tokenize(std::string_view document) {
    // Reserved up front: a list of a hundred thousand values would otherwise move
    // every token several times while the vector grows.
    std::vector<Token> tokens;
    tokens.reserve(token_estimate(document));
    TokenCollector collector(tokens);
    const bool complete = nlohmann::json::sax_parse(document.data(), document.data() + document.size(),
                                                    &collector, nlohmann::json::input_format_t::json,
                                                    /*strict=*/false);
    if (complete || tokens.empty() ||
        (tokens.back().kind != Kind::SyntaxError && tokens.back().kind != Kind::NestingError)) {
        // Never reached by a well-formed walk; keeps every look-ahead in bounds.
        Token end(Kind::SyntaxError);
        end.text = "EOF while parsing a value";
        end.offset = document.size();
        tokens.push_back(std::move(end));
    }
    place_tokens(document, tokens);
    return tokens;
}

std::size_t skip_whitespace(std::string_view document, std::size_t at) {
    while (at < document.size() && is_whitespace(document[at])) {
        ++at;
    }
    return std::min(at, document.size());
}

bool is_integer_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

std::string describe(const Token& token) {
    switch (token.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", token.boolean);
    case Kind::Unsigned: return fmt::format("integer `{}`", token.unsigned_value);
    case Kind::Signed: return fmt::format("integer `{}`", token.signed_value);
    case Kind::Float:
        if (is_integer_text(token.text)) {
            return fmt::format("integer `{}`", token.text);
        }
        return fmt::format("floating point `{}`", float_text(token.float_value));
    case Kind::String:
    case Kind::Key: return "string " + debug_quoted(token.text);
    case Kind::BeginObject: return "map";
    case Kind::BeginArray: return "sequence";
    default: return "value";
    }
}

Location locate(std::string_view document, std::size_t at) {
    const auto consumed = document.substr(0, std::min(at, document.size()));
    const auto line_start = consumed.rfind('\n');
    return Location{
        1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n')),
        line_start == std::string_view::npos ? consumed.size() : consumed.size() - line_start - 1,
    };
}

std::string located_message(std::string_view message, Location location) {
    return fmt::format("{} at line {} column {}", message, location.line, location.column);
}

}  // namespace scene::json_detail
