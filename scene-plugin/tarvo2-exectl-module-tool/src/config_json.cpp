// The JSON form of the configuration file (see config.h).
//
// The file is one flat object, read from the scene core's tokens, which carry where
// in the text each came from; the core also turns a position into line and column.
// So a message places a fault as a scene file's would: a value that does not fit
// after that value, a container where it starts, a repeated key after the key, a
// fault in the JSON text itself where the tokenizer stopped.
#include "config.h"

#include "json_tokens.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace tool {
namespace {

using scene::json_detail::Kind;
using scene::json_detail::Token;

enum class Field { Version, Initialized, SyncTarvoUtils, BoxEnabled, Unknown };

constexpr std::array<std::string_view, 4> field_names{"version", "initialized", "sync_tarvo_utils", "box_enabled"};

// Why and after how many bytes the reader stopped.
struct Stop {
    std::string message;
    std::size_t at;
};
using Step = std::expected<void, Stop>;

bool is_stop(const Token& token) { return token.kind == Kind::SyntaxError || token.kind == Kind::NestingError; }

bool is_container(const Token& token) { return token.kind == Kind::BeginObject || token.kind == Kind::BeginArray; }

class ConfigReader {
public:
    explicit ConfigReader(std::string_view document)
        : document_(document), tokens_(scene::json_detail::tokenize(document)) {}

    [[nodiscard]] std::expected<Config, std::string> read() && {
        if (auto read = read_object(); !read) {
            const Stop& stop = read.error();
            return std::unexpected(
                scene::json_detail::located_message(stop.message, scene::json_detail::locate(document_, stop.at)));
        }
        return config_;
    }

private:
    // The token list always ends with a stop, and the walk ends at the first stop.
    const Token& next() { return tokens_[std::min(next_++, tokens_.size() - 1)]; }

    static std::unexpected<Stop> syntax(const Token& stop) {
        if (stop.kind == Kind::NestingError) return std::unexpected(Stop{"recursion limit exceeded", stop.offset + 1});
        return std::unexpected(Stop{stop.text, stop.offset});
    }

    // A found value that does not fit: a scalar is named after it was read, a
    // container where it starts.
    static std::unexpected<Stop> mismatch(const Token& found, std::string_view expected) {
        return std::unexpected(Stop{fmt::format("invalid type: {}, expected {}", scene::json_detail::describe(found),
                                                expected),
                                    is_container(found) ? found.offset : found.end});
    }

    Step read_object() {
        const Token& first = next();
        if (is_stop(first)) return syntax(first);
        if (first.kind != Kind::BeginObject) return mismatch(first, "struct Config");
        std::array<bool, field_names.size()> seen{};
        for (;;) {
            const Token& key = next();
            if (is_stop(key)) return syntax(key);
            if (key.kind == Kind::EndObject) break;
            auto field = static_cast<Field>(std::find(field_names.begin(), field_names.end(), key.text) -
                                            field_names.begin());
            if (field != Field::Unknown) {
                auto& seen_before = seen[static_cast<std::size_t>(field)];
                if (seen_before) return std::unexpected(Stop{fmt::format("duplicate field `{}`", key.text), key.end});
                seen_before = true;
            }
            if (auto member = read_value(field); !member) return member;
        }
        const std::size_t after = scene::json_detail::skip_whitespace(document_, tokens_[next_ - 1].end);
        if (after < document_.size()) return std::unexpected(Stop{"trailing characters", after + 1});
        return {};
    }

    Step read_value(Field field) {
        const Token& value = next();
        if (is_stop(value)) return syntax(value);
        if (field == Field::Unknown) return is_container(value) ? skip_container() : Step{};
        // A null reads as absent, for the version as for the flags.
        if (value.kind == Kind::Null) return {};
        if (field == Field::Version) return read_version(value);
        if (value.kind != Kind::Bool) return mismatch(value, "a boolean");
        flag(field) = value.boolean;
        return {};
    }

    Step read_version(const Token& value) {
        bool whole = value.kind == Kind::Unsigned || value.kind == Kind::Signed ||
                     (value.kind == Kind::Float && scene::json_detail::is_integer_text(value.text));
        if (!whole) return mismatch(value, "u32");
        if (value.kind != Kind::Unsigned || value.unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(
                Stop{fmt::format("invalid value: {}, expected u32", scene::json_detail::describe(value)), value.end});
        config_.version = static_cast<std::uint32_t>(value.unsigned_value);
        return {};
    }

    // Steps over the rest of a container whose opening token was just taken.
    Step skip_container() {
        for (std::size_t depth = 1; depth > 0;) {
            const Token& token = next();
            if (is_stop(token)) return syntax(token);
            if (is_container(token)) ++depth;
            if (token.kind == Kind::EndObject || token.kind == Kind::EndArray) --depth;
        }
        return {};
    }

    std::optional<bool>& flag(Field field) {
        switch (field) {
        case Field::Initialized: return config_.initialized;
        case Field::SyncTarvoUtils: return config_.sync_tarvo_utils;
        default: return config_.box_enabled;
        }
    }

    std::string_view document_;
    std::vector<Token> tokens_;
    std::size_t next_ = 0;
    Config config_;
};

template <typename T>
std::string value_text(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("null");
}

}  // namespace

std::expected<Config, std::string> parse_config(std::string_view document) {
    return ConfigReader(document).read();
}

std::string serialize_config(const Config& config) {
    return fmt::format("{{\n  \"version\": {},\n  \"initialized\": {},\n  \"sync_tarvo_utils\": {},\n"
                       "  \"box_enabled\": {}\n}}",
                       value_text(config.version), value_text(config.initialized),
                       value_text(config.sync_tarvo_utils), value_text(config.box_enabled));
}

}  // namespace tool
