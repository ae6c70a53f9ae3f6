// First pass of the scene JSON reader (see json_tokens.h).
#include "json_tokens.h"

#include <nlohmann/json.hpp>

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
    return tokens;
}

}  // namespace scene::json_detail
