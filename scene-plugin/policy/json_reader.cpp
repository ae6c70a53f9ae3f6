// Reading the JSON form of a scene file.
//
// Reading happens in two passes. nlohmann's SAX parser first turns the bytes into a
// flat token list (it owns JSON syntax, string unescaping and UTF-8 validation); it is
// stopped at the first syntax fault or at the nesting limit, and that stop becomes the
// last token. The typed pass then walks the bytes and the tokens together, reading the
// records exactly as a streaming deserializer would: it consumes whitespace, commas and
// colons from the bytes itself and takes each value's decoded form from the next token.
// Walking the bytes is what gives every message its exact position: a typed fault is
// reported where the reader stood when it noticed it (after the offending value, after
// the closing brace of a record that misses a field, ...), and a syntax fault further
// on is only reported if the typed pass gets that far.
//
// Invariant of the typed pass: whenever it takes a token, `pos_` is at the first byte
// of the text the token came from (the first pass placed every token), and it moves
// on to the end of that text. Syntax was checked by the first pass up to its stop, so
// separators between tokens can be stepped over without further checks.
#include "policy_json.h"

#include "json_tokens.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace scene {
namespace {

using json_detail::describe;
using json_detail::is_integer_text;
using json_detail::Kind;
using json_detail::Token;


// ---------------------------------------------------------------------------------
// Texts of the typed pass

std::optional<std::int32_t> as_int32(const Token& token) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (token.kind == Kind::Unsigned && token.unsigned_value <= static_cast<std::uint64_t>(kMax)) {
        return static_cast<std::int32_t>(token.unsigned_value);
    }
    if (token.kind == Kind::Signed && token.signed_value >= kMin && token.signed_value <= kMax) {
        return static_cast<std::int32_t>(token.signed_value);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Variable values: tried on the buffered tokens of one whole value. A value is read
// once, so the form that fits takes the texts of its tokens over instead of copying.

// Index just past the value that starts at token `i` of `tokens`.
std::size_t value_end(std::span<const Token> tokens, std::size_t i) {
    std::size_t depth = 0;
    for (; i < tokens.size(); ++i) {
        const Kind kind = tokens[i].kind;
        if (kind == Kind::BeginObject || kind == Kind::BeginArray) {
            ++depth;
        } else if (kind == Kind::EndObject || kind == Kind::EndArray) {
            --depth;
        }
        if (depth == 0 && kind != Kind::Key) {
            return i + 1;
        }
    }
    return tokens.size();
}

std::optional<VariableKind> list_tag(std::span<const Token> value) {
    if (value.size() != 1) {
        return std::nullopt;
    }
    if (value[0].kind == Kind::String) {
        return variable_kind_from_tag(value[0].text);
    }
    if (value[0].kind == Kind::Unsigned && value[0].unsigned_value <= static_cast<std::uint64_t>(VariableKind::PathPackage)) {
        return static_cast<VariableKind>(value[0].unsigned_value);
    }
    return std::nullopt;
}

std::optional<VariableTypes> list_value(VariableKind kind, std::span<Token> value) {
    if (value.size() < 2 || value.front().kind != Kind::BeginArray || value.back().kind != Kind::EndArray) {
        return std::nullopt;
    }
    const auto elements = value.subspan(1, value.size() - 2);
    if (kind == VariableKind::Uid) {
        VariableTypes::IntList list;
        list.reserve(elements.size());
        for (const Token& element : elements) {
            const auto number = as_int32(element);
            if (!number) {
                return std::nullopt;
            }
            list.push_back(*number);
        }
        return VariableTypes::uid(std::move(list));
    }
    if (!std::all_of(elements.begin(), elements.end(),
                     [](const Token& element) { return element.kind == Kind::String; })) {
        return std::nullopt;
    }
    VariableTypes::StrList list;
    list.reserve(elements.size());
    for (Token& element : elements) {
        list.push_back(std::move(element.text));
    }
    return VariableTypes::str_list(static_cast<StrListKind>(static_cast<int>(kind) - 1), std::move(list));
}

std::optional<VariableTypes> tagged_value(std::span<Token> value) {
    std::optional<std::span<const Token>> tag;
    std::optional<std::span<Token>> list;
    if (value.front().kind == Kind::BeginObject) {
        for (std::size_t i = 1; i + 1 < value.size();) {
            const std::string& name = value[i].text;
            const std::size_t end = value_end(value, i + 1);
            const auto member = value.subspan(i + 1, end - (i + 1));
            // A repeated tag or list is ambiguous.
            if (name == "type") {
                if (tag) {
                    return std::nullopt;
                }
                tag = member;
            } else if (name == "value") {
                if (list) {
                    return std::nullopt;
                }
                list = member;
            }
            i = end;
        }
    } else if (value.front().kind == Kind::BeginArray) {
        std::vector<std::span<Token>> elements;
        for (std::size_t i = 1; i + 1 < value.size();) {
            const std::size_t end = value_end(value, i);
            elements.push_back(value.subspan(i, end - i));
            i = end;
        }
        if (elements.size() != 2) {
            return std::nullopt;
        }
        tag = elements[0];
        list = elements[1];
    }
    if (!tag || !list) {
        return std::nullopt;
    }
    const auto kind = list_tag(*tag);
    if (!kind) {
        return std::nullopt;
    }
    return list_value(*kind, *list);
}

std::optional<VariableTypes> variable_value(std::span<Token> value) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (auto tagged = tagged_value(value)) {
        return tagged;
    }
    if (value.size() != 1) {
        return std::nullopt;
    }
    const Token& token = value[0];
    if (token.kind == Kind::String) {
        return VariableTypes::str(token.text);
    }
    if (const auto number = as_int32(token)) {
        return VariableTypes::integer(*number);
    }
    if (token.kind == Kind::Bool) {
        return VariableTypes::boolean(token.boolean);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Second pass: typed records

struct Fail {
    Fail(std::string text, std::optional<std::size_t> position = std::nullopt)
        : message(std::move(text)), at(position) {}

    std::string message;
    // Bytes consumed when the reader stopped; unset until the innermost reading that
    // sees the failure pass by fixes it at its own position.
    std::optional<std::size_t> at;
};

template <typename T>
using Read = std::expected<T, Fail>;
using Unit = std::monostate;

struct FieldSpec {
    std::string_view name;
    bool required_in_object;  // else absent (or, for the rule name, null) is fine
    bool defaulted_in_array;  // the array form may end before it
};

constexpr FieldSpec kPolicyFields[] = {
    {"scene", true, false},       {"enabled", true, false},     {"addon", true, false},
    {"priority", true, false},    {"audit", true, false},       {"interactive", true, false},
    {"third_party", true, false}, {"version", true, false},     {"modules", true, false},
};
constexpr FieldSpec kModuleFields[] = {
    {"type", true, false},        {"enabled", true, false},   {"enable_dyn_changed", false, true},
    {"interactive", true, false}, {"modules", true, false},   {"rules", true, false},
    {"variables", true, false},   {"addon", true, false},     {"section_changed", false, true},
};
constexpr FieldSpec kRuleFields[] = {
    {"name", false, false},       {"operation", true, false}, {"user", true, false},
    {"subject", true, false},     {"object", true, false},    {"object_type", true, false},
    {"permission", true, false},  {"func", true, false},      {"eval_func", true, false},
};
constexpr FieldSpec kVariableFields[] = {
    {"name", true, false},
    {"value", true, false},
};

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<Fail> fail(Fail failure) { return std::unexpected(std::move(failure)); }

class Reader {
public:
    Reader(std::string_view input, std::vector<Token> tokens) : in_(input), tokens_(std::move(tokens)) {}

    Read<Policy> document() {
        auto policy = read_policy();
        if (!policy) {
            return policy;
        }
        if (peek()) {
            return fail(peek_error("trailing characters"));
        }
        return policy;
    }

private:
    // ---- bytes and tokens -----------------------------------------------------

    std::optional<char> peek() {
        while (pos_ < in_.size() && is_whitespace(in_[pos_])) {
            ++pos_;
        }
        if (pos_ >= in_.size()) {
            return std::nullopt;
        }
        return in_[pos_];
    }

    Fail peek_error(std::string message) const {
        return Fail{std::move(message), std::min(in_.size(), pos_ + 1)};
    }

    Fail fixed(Fail failure) const {
        if (!failure.at) {
            failure.at = pos_;
        }
        return failure;
    }

    const Token& current() const { return tokens_[std::min(next_, tokens_.size() - 1)]; }

    // A fault in the JSON text itself: the tokenizer's stop when it stopped here, else
    // `fallback` (for bytes the tokenizer tolerates and this reader does not).
    Fail syntax(std::string fallback) const {
        const Token& token = current();
        if (token.kind == Kind::SyntaxError) {
            return Fail{token.text, std::min(token.offset, in_.size())};
        }
        if (token.kind == Kind::NestingError) {
            return peek_error("recursion limit exceeded");
        }
        return peek_error(std::move(fallback));
    }

    // Consumes the token whose text starts at pos_.
    Read<const Token*> take() {
        const Token& token = current();
        const bool stop = token.kind == Kind::SyntaxError || token.kind == Kind::NestingError;
        if (stop || pos_ >= in_.size() || token.offset != pos_) {
            return fail(syntax("expected value"));
        }
        pos_ = token.end;
        ++next_;
        if (token.kind == Kind::Float && !std::isfinite(token.float_value)) {
            return fail(Fail{"number out of range", pos_});
        }
        return &token;
    }

    // Steps over one whole value (unknown members, buffered variable values).
    Read<Unit> skip_value() {
        if (!peek()) {
            return fail(syntax("EOF while parsing a value"));
        }
        std::size_t depth = 0;
        while (true) {
            auto token = take();
            if (!token) {
                return fail(token.error());
            }
            const Kind kind = (*token)->kind;
            if (kind == Kind::BeginObject || kind == Kind::BeginArray) {
                ++depth;
            } else if (kind == Kind::EndObject || kind == Kind::EndArray) {
                --depth;
            }
            if (depth == 0 && kind != Kind::Key) {
                return Unit{};
            }
            while (pos_ < in_.size() && (is_whitespace(in_[pos_]) || in_[pos_] == ',' || in_[pos_] == ':')) {
                ++pos_;
            }
        }
    }

    // ---- scalar values ----------------------------------------------------------

    // The found value at pos_ does not fit: consume a scalar to name it, leave a
    // container where it is.
    Fail invalid_type(std::string_view expected) {
        const char c = in_[pos_];
        if (c == '[') {
            return Fail{fmt::format("invalid type: sequence, expected {}", expected)};
        }
        if (c == '{') {
            return Fail{fmt::format("invalid type: map, expected {}", expected)};
        }
        if (c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || is_digit(c)) {
            auto token = take();
            if (!token) {
                return token.error();
            }
            return Fail{fmt::format("invalid type: {}, expected {}", describe(**token), expected)};
        }
        return syntax("expected value");
    }

    Read<std::string> read_string() {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != '"') {
            return fail(fixed(invalid_type("a string")));
        }
        auto token = take();
        if (!token) {
            return fail(token.error());
        }
        return (*token)->text;
    }

    Read<std::optional<std::string>> read_optional_string() {
        if (peek() == 'n') {
            auto token = take();
            if (!token) {
                return fail(token.error());
            }
            return std::optional<std::string>();
        }
        auto text = read_string();
        if (!text) {
            return fail(text.error());
        }
        return std::optional<std::string>(std::move(*text));
    }

    Read<bool> read_bool() {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != 't' && *c != 'f') {
            return fail(fixed(invalid_type("a boolean")));
        }
        auto token = take();
        if (!token) {
            return fail(token.error());
        }
        return (*token)->boolean;
    }

    Read<std::int32_t> read_int32() {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != '-' && !is_digit(*c)) {
            return fail(fixed(invalid_type("i32")));
        }
        auto token = take();
        if (!token) {
            return fail(token.error());
        }
        const Token& number = **token;
        if (const auto value = as_int32(number)) {
            return *value;
        }
        if (number.kind == Kind::Float && !is_integer_text(number.text)) {
            return fail(fixed(Fail{fmt::format("invalid type: {}, expected i32", describe(number))}));
        }
        return fail(fixed(Fail{fmt::format("invalid value: {}, expected i32", describe(number))}));
    }

    Read<Interactive> read_interactive() {
        constexpr std::string_view kExpected = "string representation of interactive enum";
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != '"') {
            return fail(fixed(invalid_type(kExpected)));
        }
        auto token = take();
        if (!token) {
            return fail(token.error());
        }
        const std::string& text = (*token)->text;
        auto value = interactive_from_text(text);
        if (!value) {
            return fail(fixed(Fail{fmt::format("invalid interactive value {}: {}", text, value.error())}));
        }
        return *value;
    }

    // The whole value is read before any form is tried, so a syntax fault inside it
    // wins over the one message that says no form fitted.
    Read<VariableTypes> read_variable_value() {
        if (!peek()) {
            return fail(syntax("EOF while parsing a value"));
        }
        const std::size_t first = next_;
        if (auto skipped = skip_value(); !skipped) {
            return fail(skipped.error());
        }
        auto value = variable_value(std::span<Token>(tokens_).subspan(first, next_ - first));
        if (!value) {
            return fail(Fail{"data did not match any variant of untagged enum VariableTypes"});
        }
        return std::move(*value);
    }

    // ---- containers -------------------------------------------------------------

    // Next member name of an object, or none at its closing brace (left unconsumed).
    Read<std::optional<std::string>> next_key(bool& first) {
        auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing an object"));
        }
        if (*c == '}') {
            return std::optional<std::string>();
        }
        if (*c == ',' && !first) {
            ++pos_;
            c = peek();
            if (!c) {
                return fail(syntax("EOF while parsing a value"));
            }
        } else if (!first) {
            return fail(syntax("expected `,` or `}`"));
        }
        first = false;
        if (*c == '"') {
            auto token = take();
            if (!token) {
                return fail(token.error());
            }
            return std::optional<std::string>((*token)->text);
        }
        if (*c == '}') {
            return fail(syntax("trailing comma"));
        }
        return fail(syntax("key must be a string"));
    }

    Read<Unit> object_colon() {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing an object"));
        }
        if (*c != ':') {
            return fail(syntax("expected `:`"));
        }
        ++pos_;
        return Unit{};
    }

    // Whether another element follows; the closing bracket is left unconsumed.
    Read<bool> next_element(bool& first) {
        auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a list"));
        }
        if (*c == ']') {
            return false;
        }
        if (*c == ',' && !first) {
            ++pos_;
            c = peek();
            if (!c) {
                return fail(syntax("EOF while parsing a value"));
            }
        } else if (!first) {
            return fail(syntax("expected `,` or `]`"));
        }
        first = false;
        if (*c == ']') {
            return fail(syntax("trailing comma"));
        }
        return true;
    }

    // Closing an object or array runs even after a failure inside it, because where it
    // leaves the reader is the position a not yet placed failure is reported at.
    Read<Unit> end_object(bool intact) {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing an object"));
        }
        if (*c == '}') {
            return close(intact);
        }
        if (*c == ',') {
            return fail(peek_error("trailing comma"));
        }
        return fail(peek_error("trailing characters"));
    }

    Read<Unit> end_array(bool intact) {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a list"));
        }
        if (*c == ']') {
            return close(intact);
        }
        if (*c == ',') {
            ++pos_;
            if (peek() == ']') {
                return fail(syntax("trailing comma"));
            }
        }
        return fail(peek_error("trailing characters"));
    }

    // After a failure the token cursor no longer follows the bytes; only the position
    // still matters then.
    Read<Unit> close(bool intact) {
        if (!intact) {
            ++pos_;
            return Unit{};
        }
        auto token = take();
        if (!token) {
            return fail(token.error());
        }
        return Unit{};
    }

    template <typename T>
    Read<T> finish_container(Read<T> content, Read<Unit> end) {
        if (!content) {
            return fail(fixed(std::move(content.error())));
        }
        if (!end) {
            return fail(fixed(std::move(end.error())));
        }
        return content;
    }

    // Steps into a container that must open with `opener`; `expected` names the wanted
    // type in the error when the next value is something else.
    Read<Unit> open_container(char opener, std::string_view expected) {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != opener) {
            return fail(fixed(invalid_type(expected)));
        }
        if (auto open = take(); !open) {
            return fail(open.error());
        }
        return Unit{};
    }

    // The one walk over a list's elements or a map's members. `read_entry(container,
    // first)` steps to the next entry, reads it into the container and says whether
    // there was one; a failure drops what was read, and the container is closed either
    // way so the failure is placed where the closing leaves the reader.
    template <typename Container, typename ReadEntry>
    Read<Container> read_container(char opener, std::string_view expected, ReadEntry read_entry) {
        if (auto open = open_container(opener, expected); !open) {
            return fail(open.error());
        }
        Read<Container> container = Container();
        bool first = true;
        while (true) {
            auto more = read_entry(*container, first);
            if (!more) {
                container = fail(more.error());
                break;
            }
            if (!*more) {
                break;
            }
        }
        auto end = opener == '[' ? end_array(container.has_value()) : end_object(container.has_value());
        return finish_container(std::move(container), std::move(end));
    }

    template <typename T, typename ReadElement>
    Read<std::vector<T>> read_list(ReadElement read_element) {
        return read_container<std::vector<T>>('[', "a sequence", [&](std::vector<T>& list, bool& first) -> Read<bool> {
            auto more = next_element(first);
            if (!more || !*more) {
                return more;
            }
            auto element = read_element();
            if (!element) {
                return fail(element.error());
            }
            list.push_back(std::move(*element));
            return true;
        });
    }

    Read<ModuleMap> read_module_map() {
        return read_container<ModuleMap>('{', "a map", [this](ModuleMap& modules, bool& first) -> Read<bool> {
            auto name = next_key(first);
            if (!name) {
                return fail(name.error());
            }
            if (!*name) {
                return false;
            }
            if (auto colon = object_colon(); !colon) {
                return fail(colon.error());
            }
            auto module = read_module();
            if (!module) {
                return fail(module.error());
            }
            // A repeated name keeps the later module.
            modules.insert_or_assign(std::move(**name), std::move(*module));
            return true;
        });
    }

    // A record from an object (members by name, in any order, unknown ones skipped)
    // or from an array (members by position).
    template <typename Record, typename ReadField>
    Read<Record> read_record(std::string_view record_name, std::span<const FieldSpec> fields,
                             ReadField read_field) {
        const auto c = peek();
        if (!c) {
            return fail(syntax("EOF while parsing a value"));
        }
        if (*c != '{' && *c != '[') {
            return fail(fixed(invalid_type(fmt::format("struct {}", record_name))));
        }
        const bool as_object = *c == '{';
        if (auto open = take(); !open) {
            return fail(open.error());
        }
        if (as_object) {
            auto record = record_members<Record>(fields, read_field);
            auto end = end_object(record.has_value());
            return finish_container(std::move(record), std::move(end));
        }
        auto record = record_elements<Record>(record_name, fields, read_field);
        auto end = end_array(record.has_value());
        return finish_container(std::move(record), std::move(end));
    }

    template <typename Record, typename ReadField>
    Read<Record> record_members(std::span<const FieldSpec> fields, ReadField& read_field) {
        Record record{};
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        while (true) {
            auto name = next_key(first);
            if (!name) {
                return fail(name.error());
            }
            if (!*name) {
                break;
            }
            const auto field = std::find_if(fields.begin(), fields.end(),
                                            [&](const FieldSpec& spec) { return spec.name == **name; });
            if (field == fields.end()) {
                if (auto colon = object_colon(); !colon) {
                    return fail(colon.error());
                }
                if (auto skipped = skip_value(); !skipped) {
                    return fail(skipped.error());
                }
                continue;
            }
            const auto index = static_cast<std::size_t>(field - fields.begin());
            // Refused before its value is even looked at.
            if (seen[index]) {
                return fail(Fail{fmt::format("duplicate field `{}`", field->name)});
            }
            seen[index] = true;
            if (auto colon = object_colon(); !colon) {
                return fail(colon.error());
            }
            if (auto value = read_field(record, index); !value) {
                return fail(value.error());
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required_in_object) {
                return fail(Fail{fmt::format("missing field `{}`", fields[i].name)});
            }
        }
        return record;
    }

    template <typename Record, typename ReadField>
    Read<Record> record_elements(std::string_view record_name, std::span<const FieldSpec> fields,
                                 ReadField& read_field) {
        Record record{};
        bool first = true;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto more = next_element(first);
            if (!more) {
                return fail(more.error());
            }
            if (!*more) {
                if (fields[i].defaulted_in_array) {
                    continue;
                }
                return fail(Fail{fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                             record_name, fields.size())});
            }
            if (auto value = read_field(record, i); !value) {
                return fail(value.error());
            }
        }
        return record;
    }

    // ---- the records --------------------------------------------------------------

    template <typename T, typename Field>
    static Read<Unit> store(Read<T> value, Field& field) {
        if (!value) {
            return fail(std::move(value.error()));
        }
        field = std::move(*value);
        return Unit{};
    }

    Read<Policy> read_policy() {
        return read_record<Policy>("Policy", kPolicyFields, [this](Policy& p, std::size_t field) -> Read<Unit> {
            switch (field) {
            case 0: return store(read_string(), p.scene);
            case 1: return store(read_bool(), p.enabled);
            case 2: return store(read_string(), p.addon);
            case 3: return store(read_int32(), p.priority);
            case 4: return store(read_bool(), p.audit);
            case 5: return store(read_interactive(), p.interactive);
            case 6: return store(read_bool(), p.third_party);
            case 7: return store(read_int32(), p.version);
            default: return store(read_module_map(), p.modules);
            }
        });
    }

    Read<Module> read_module() {
        return read_record<Module>("Module", kModuleFields, [this](Module& m, std::size_t field) -> Read<Unit> {
            switch (field) {
            case 0: return store(read_string(), m.type);
            case 1: return store(read_bool(), m.enabled);
            case 2: return store(read_bool(), m.enable_dyn_changed);
            case 3: return store(read_interactive(), m.interactive);
            case 4: return store(read_module_map(), m.modules);
            case 5: return store(read_list<PolicyRule>([this] { return read_rule(); }), m.rules);
            case 6: return store(read_list<Variable>([this] { return read_variable(); }), m.variables);
            case 7: return store(read_string(), m.addon);
            default: return store(read_bool(), m.section_changed);
            }
        });
    }

    Read<PolicyRule> read_rule() {
        return read_record<PolicyRule>("PolicyRule", kRuleFields, [this](PolicyRule& r, std::size_t field) -> Read<Unit> {
            switch (field) {
            case 0: return store(read_optional_string(), r.name);
            case 1: return store(read_string(), r.operation);
            case 2: return store(read_string(), r.user);
            case 3: return store(read_string(), r.subject);
            case 4: return store(read_string(), r.object);
            case 5: return store(read_string(), r.object_type);
            case 6: return store(read_list<std::string>([this] { return read_string(); }), r.permission);
            case 7: return store(read_string(), r.func);
            default: return store(read_string(), r.eval_func);
            }
        });
    }

    Read<Variable> read_variable() {
        return read_record<Variable>("Variable", kVariableFields, [this](Variable& v, std::size_t field) -> Read<Unit> {
            if (field == 0) {
                return store(read_string(), v.name);
            }
            return store(read_variable_value(), v.value);
        });
    }

    std::string_view in_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;   // bytes consumed
    std::size_t next_ = 0;  // next token to take
};

JsonError located(std::string_view document, Fail failure) {
    const auto location = json_detail::locate(document, failure.at.value_or(document.size()));
    return JsonError{json_detail::located_message(failure.message, location), location.line, location.column};
}

}  // namespace

std::expected<Policy, JsonError> parse_policy(std::string_view document) {
    Reader reader(document, json_detail::tokenize(document));
    auto policy = reader.document();
    if (!policy) {
        return std::unexpected(located(document, std::move(policy.error())));
    }
    return std::move(*policy);
}

}  // namespace scene
