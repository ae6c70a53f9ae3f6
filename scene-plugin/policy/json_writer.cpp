// Writing the JSON form of a scene file: the pretty layout every scene file has,
// members in declared order, no change marks, no line feed after the final brace.
#include "policy_json.h"

#include "utf8.h"

#include <fmt/format.h>

#include <vector>

namespace scene {
namespace {

// Bytes a text takes in the written file at most nesting depth `depth`, escapes
// aside: the value, its quotes, a comma, and the line feed with its indentation.
std::size_t written_size(std::string_view text, std::size_t depth) { return text.size() + 4 + depth * 2; }

// About the size of the written tree, so the output is allocated once instead of
// regrowing through a multi-megabyte list.
std::size_t estimated_size(const ModuleMap& modules, std::size_t depth) {
    // Per-record allowance for member names, flags, braces and indentation, which written_size
    // does not count. An estimate that comes out low only costs the string a regrowth; it never
    // changes the output.
    constexpr std::size_t record_overhead = 256;  // member names, flags, braces
    std::size_t size = 0;
    for (const auto& [name, module] : modules) {
        // Sub-modules are counted by the same walk at depth + 4. The recursion stops at a module
        // whose map is empty.
        size += record_overhead + written_size(name, depth) + written_size(module.type, depth) +
                written_size(module.addon, depth) + estimated_size(module.modules, depth + 4);
        for (const PolicyRule& rule : module.rules) {
            size += record_overhead + written_size(rule.func, depth) + written_size(rule.eval_func, depth);
            // Permission strings are list elements and sit deeper than the rule's own members,
            // hence depth + 6.
            for (const std::string& permission : rule.permission) size += written_size(permission, depth + 6);
        }
        for (const Variable& variable : module.variables) {
            size += record_overhead + written_size(variable.name, depth);
            // Only list values add per-element text; a scalar value is left to record_overhead.
            if (const auto* values = variable.value.any_str_list()) {
                for (const std::string& value : *values) size += written_size(value, depth + 8);
            } else if (const auto* ids = variable.value.uid_list()) {
                // Ids are costed at the longest text an int32 can have, 11 characters; at depth 2
                // each counts 11 + 4 + 20 = 35 bytes.
                size += ids->size() * written_size("-2147483648", depth + 8);
            }
        }
    }
    return size;
}

// Builds the text in one string. open, next_line and close keep depth_ and first_ in step, so each
// nested container has its own first-element flag and every line is indented two spaces per open
// bracket.
class Writer {
public:
    explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

    // Call once, after policy; it moves the buffer out.
    std::string take() { return std::move(out_); }

    // Members are written in this fixed order whatever the Policy holds. The closing brace ends
    // the text, with no line feed after it.
    void policy(const Policy& p) {
        open('{');
        member("scene"); string(p.scene);
        member("enabled"); boolean(p.enabled);
        member("addon"); string(p.addon);
        member("priority"); integer(p.priority);
        member("audit"); boolean(p.audit);
        member("interactive"); string(interactive_to_text(p.interactive));
        member("third_party"); boolean(p.third_party);
        member("version"); integer(p.version);
        member("modules"); modules(p.modules);
        close('}');
    }

private:
    void module(const Module& m) {
        open('{');
        member("type"); string(m.type);
        member("enabled"); boolean(m.enabled);
        member("interactive"); string(interactive_to_text(m.interactive));
        member("modules"); modules(m.modules);
        member("rules"); list(m.rules, [this](const PolicyRule& r) { rule(r); });
        member("variables"); list(m.variables, [this](const Variable& v) { variable(v); });
        member("addon"); string(m.addon);
        close('}');
    }

    void rule(const PolicyRule& r) {
        open('{');
        // name is optional: when it is absent, the member is left out entirely rather than written
        // as null.
        if (r.name) {
            member("name"); string(*r.name);
        }
        member("operation"); string(r.operation);
        member("user"); string(r.user);
        member("subject"); string(r.subject);
        member("object"); string(r.object);
        member("object_type"); string(r.object_type);
        member("permission"); list(r.permission, [this](const std::string& s) { string(s); });
        member("func"); string(r.func);
        member("eval_func"); string(r.eval_func);
        close('}');
    }

    void variable(const Variable& v) {
        open('{');
        member("name"); string(v.name);
        member("value"); variable_value(v.value);
        close('}');
    }

    // Plain int, bool and string values are written bare. Every other kind becomes an object with
    // a type tag and a value list, e.g. {"type": <tag>, "value": [1, 2]} for an id list.
    void variable_value(const VariableTypes& value) {
        const VariableKind kind = value.kind();
        if (const auto* number = value.as_int()) {
            integer(*number);
        } else if (const auto* flag = value.as_bool()) {
            boolean(*flag);
        } else if (const auto* text = value.as_str()) {
            string(*text);
        } else {
            open('{');
            member("type"); string(variable_kind_tag(kind));
            member("value");
            // An id list is written as numbers. Every other kind reaching this branch is taken to
            // be a string list, and its any_str_list result is dereferenced directly.
            if (const auto* ids = value.uid_list()) {
                list(*ids, [this](std::int32_t id) { integer(id); });
            } else {
                list(*value.any_str_list(), [this](const std::string& s) { string(s); });
            }
            close('}');
        }
    }

    void modules(const ModuleMap& map) {
        // An empty map is written as {} on the same line; going through open and close would put a
        // line feed and indentation between the braces.
        if (map.empty()) {
            out_ += "{}";
            return;
        }
        open('{');
        for (const auto& [name, m] : map) {
            member(name); module(m);
        }
        close('}');
    }

    template <typename List, typename WriteElement>
    void list(const List& elements, WriteElement write_element) {
        // Same as for maps: an empty list stays [] on one line.
        if (elements.empty()) {
            out_ += "[]";
            return;
        }
        open('[');
        // Each element starts its own line. For example, [1, 2] opened at depth 1 becomes "[", "\n
        // 1", ",\n    2", "\n  ]".
        for (const auto& element : elements) {
            next_line();
            write_element(element);
        }
        close(']');
    }

    void open(char bracket) {
        out_.push_back(bracket);
        ++depth_;
        first_.push_back(true);
    }

    // The depth drops before the line feed, so the closing bracket lines up with the line that
    // opened it.
    void close(char bracket) {
        --depth_;
        first_.pop_back();
        newline();
        out_.push_back(bracket);
    }

    void next_line() {
        // The comma is written before the next element's line feed, never after the last element,
        // so no trailing comma appears.
        if (!first_.back()) {
            out_.push_back(',');
        }
        first_.back() = false;
        newline();
    }

    // Member names go through string, so they are escaped exactly like values.
    void member(std::string_view name) {
        next_line();
        string(name);
        out_ += ": ";
    }

    // Lets the record writers read as "member(name); value".
    friend void operator,(Writer&, std::monostate) {}

    void newline() {
        out_.push_back('\n');
        out_.append(depth_ * 2, ' ');
    }

    // Escapes only the quote, the backslash and control bytes below 0x20; valid UTF-8 sequences
    // are copied unchanged.
    void string(std::string_view text) {
        out_.push_back('"');
        while (!text.empty()) {
            // Runs of printable ASCII other than the quote and the backslash go out as they are.
            std::size_t plain = 0;
            while (plain < text.size() && is_plain(text[plain])) {
                ++plain;
            }
            out_.append(text.substr(0, plain));
            text.remove_prefix(plain);
            if (text.empty()) {
                break;
            }
            const char c = text.front();
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                    break;
                }
                // A valid multi-byte sequence is copied whole and skipped by its length. The
                // continue avoids the one-byte skip at the bottom of the loop.
                if (const auto length = utf8_sequence_length(text)) {
                    out_.append(text.substr(0, length));
                    text.remove_prefix(length);
                    continue;
                }
                // A byte that starts no valid sequence is replaced by these three bytes and
                // skipped on its own, so the next byte is tried afresh.
                out_ += "\xef\xbf\xbd";
                break;
            }
            text.remove_prefix(1);
        }
        out_.push_back('"');
    }

    static bool is_plain(char c) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x7f counts as plain and is copied raw, since JSON does not require it to be escaped.
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void integer(std::int32_t value) { out_ += fmt::format("{}", value); }

    std::string out_;
    std::size_t depth_ = 0;
    std::vector<bool> first_;
};

}  // namespace

std::string serialize_policy(const Policy& policy) {
    // The module records are estimated at depth 2, where the top-level module entries sit, plus
    // 1024 bytes for the policy's own members.
    Writer writer(1024 + estimated_size(policy.modules, 2));
    writer.policy(policy);
    return writer.take();
}

}  // namespace scene
