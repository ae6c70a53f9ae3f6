// The JSON form of the configuration file (see config.h).
//
// The file is one flat object, so the reader is a SAX handler that fills the
// record as the values arrive and stops at the first value that does not fit.
// nlohmann's SAX events carry no positions: the input iterator counts the bytes
// the parser took, which is where a message says the reader stopped.
#include "config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>

namespace tool {
namespace {

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*consumed_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    std::size_t* consumed_;
};

enum class Field { Version, Initialized, SyncTarvoUtils, BoxEnabled, Unknown };

constexpr std::array<std::string_view, 4> field_names{"version", "initialized", "sync_tarvo_utils", "box_enabled"};

class ConfigReader {
public:
    ConfigReader(std::string_view document, const std::size_t& consumed) : document_(document), consumed_(consumed) {}

    bool null() { return scalar(std::nullopt, "null"); }
    bool boolean(bool value) { return scalar(value, fmt::format("boolean `{}`", value)); }
    bool number_integer(std::int64_t value) {
        return integer(std::nullopt, fmt::format("integer `{}`", value));
    }
    bool number_unsigned(std::uint64_t value) { return integer(value, fmt::format("integer `{}`", value)); }
    bool number_float(double, const std::string& text) {
        return scalar(std::nullopt, fmt::format("floating point `{}`", text), true);
    }
    bool string(std::string& value) { return scalar(std::nullopt, fmt::format("string {:?}", value)); }
    bool binary(nlohmann::json::binary_t&) { return true; }  // never produced by the text reader
    bool key(std::string& name) {
        if (depth_ != 1) return true;
        field_ = Field::Unknown;
        for (std::size_t i = 0; i < field_names.size(); ++i) {
            if (name != field_names[i]) continue;
            if (seen_[i]) return stop(fmt::format("duplicate field `{}`", name), consumed_);
            seen_[i] = true;
            field_ = static_cast<Field>(i);
        }
        return true;
    }
    bool start_object(std::size_t) { return open("map"); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open("sequence"); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // nlohmann's own text already names line and column; only its id goes.
        std::string_view text = error.what();
        if (auto id_end = text.find("] "); text.starts_with("[json.exception.") && id_end != text.npos)
            text.remove_prefix(id_end + 2);
        message_ = text;
        return false;
    }

    [[nodiscard]] std::expected<Config, std::string> result() && {
        if (!message_.empty()) return std::unexpected(std::move(message_));
        return config_;
    }

private:
    // A found value that does not fit, named the way the messages name values.
    bool mismatch(std::string_view found, std::string_view expected, std::size_t at) {
        return stop(fmt::format("invalid type: {}, expected {}", found, expected), at);
    }

    bool stop(std::string text, std::size_t at) {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < at && i < document_.size(); ++i) {
            if (document_[i] != '\n') continue;
            ++line;
            line_start = i + 1;
        }
        message_ = fmt::format("{} at line {} column {}", text, line, at - line_start);
        return false;
    }

    // The parser reads one byte past a number before it reports it.
    std::size_t number_end() const {
        std::size_t at = consumed_;
        if (at > 0 && at <= document_.size()) {
            char last = document_[at - 1];
            bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                                  last == '+' || last == '-';
            if (!part_of_number) --at;
        }
        return at;
    }

    bool expected_here(std::string_view found, std::size_t at) {
        if (depth_ == 0) return mismatch(found, "struct Config", at);
        if (depth_ != 1 || field_ == Field::Unknown) return true;
        return mismatch(found, field_ == Field::Version ? "u32" : "a boolean", at);
    }

    bool scalar(std::optional<bool> flag, std::string found, bool number = false) {
        std::size_t at = number ? number_end() : consumed_;
        if (depth_ != 1 || field_ == Field::Unknown) return expected_here(found, at);
        if (found == "null") return true;  // null reads as absent
        if (field_ == Field::Version || !flag) return expected_here(found, at);
        target_flag() = *flag;
        return true;
    }

    bool integer(std::optional<std::uint64_t> value, std::string found) {
        std::size_t at = number_end();
        if (depth_ != 1 || field_ != Field::Version) return expected_here(found, at);
        if (!value || *value > std::numeric_limits<std::uint32_t>::max())
            return stop(fmt::format("invalid value: {}, expected u32", found), at);
        config_.version = static_cast<std::uint32_t>(*value);
        return true;
    }

    bool open(std::string_view found) {
        if (depth_ == 0 && found == "map") {
            depth_ = 1;
            return true;
        }
        if (depth_ == 0 || (depth_ == 1 && field_ != Field::Unknown)) return expected_here(found, consumed_);
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    std::optional<bool>& target_flag() {
        switch (field_) {
        case Field::Initialized: return config_.initialized;
        case Field::SyncTarvoUtils: return config_.sync_tarvo_utils;
        default: return config_.box_enabled;
        }
    }

    std::string_view document_;
    const std::size_t& consumed_;
    std::size_t depth_ = 0;
    Field field_ = Field::Unknown;
    std::array<bool, 4> seen_{};
    Config config_;
    std::string message_;
};

template <typename T>
std::string value_text(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("null");
}

}  // namespace

std::expected<Config, std::string> parse_config(std::string_view document) {
    std::size_t consumed = 0;
    ConfigReader reader(document, consumed);
    CountingIterator first(document.data(), &consumed);
    CountingIterator last(document.data() + document.size(), &consumed);
    nlohmann::json::sax_parse(first, last, &reader);
    return std::move(reader).result();
}

std::string serialize_config(const Config& config) {
    return fmt::format("{{\n  \"version\": {},\n  \"initialized\": {},\n  \"sync_tarvo_utils\": {},\n"
                       "  \"box_enabled\": {}\n}}",
                       value_text(config.version), value_text(config.initialized),
                       value_text(config.sync_tarvo_utils), value_text(config.box_enabled));
}

}  // namespace tool
