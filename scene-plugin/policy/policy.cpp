// Texts of the Interactive enumeration and the quoted form diagnostics use for texts.
#include "policy.h"

#include <fmt/format.h>

namespace scene {

// Matching is exact and case-sensitive, so "Notice" or " notice" falls through to the error; the
// three accepted texts are the ones interactive_to_text writes.
std::expected<Interactive, std::string> interactive_from_text(std::string_view text) {
    if (text == "disabled") {
        return Interactive::Disabled;
    }
    if (text == "authorize") {
        return Interactive::Authorize;
    }
    if (text == "notice") {
        return Interactive::Notice;
    }
    return std::unexpected(fmt::format("failed to convert to Interactive :invalid value \"{}\"", text));
}

namespace {

// Shared by both find_module overloads: the return type is a pointer to the map's mapped value, so
// a const Policy yields const Module* and a mutable one Module*. For "exectl.scripts" it finds
// "exectl" among the root modules, then "scripts" among that module's modules; a miss on the first
// part reports Root, any later part SubModule.
template <typename PolicyType>
auto find_module_in(PolicyType& policy, std::string_view path)
    -> std::expected<decltype(&policy.modules.begin()->second), ModuleMiss> {
    auto* map = &policy.modules;
    auto miss = ModuleMiss::Root;
    for (;;) {
        auto dot = path.find('.');
        auto found = map->find(path.substr(0, dot));
        if (found == map->end()) return std::unexpected(miss);
        // No dot left means this part is the last one, so the module just found is the answer.
        if (dot == std::string_view::npos) return &found->second;
        map = &found->second.modules;
        miss = ModuleMiss::SubModule;
        // Drops the part just matched together with its dot, leaving the rest of the path to match
        // in the nested map.
        path.remove_prefix(dot + 1);
    }
}

}  // namespace

std::expected<Module*, ModuleMiss> find_module(Policy& policy, std::string_view path) {
    return find_module_in(policy, path);
}

std::expected<const Module*, ModuleMiss> find_module(const Policy& policy, std::string_view path) {
    return find_module_in(policy, path);
}

// Splits at the last dot, so the module path may hold dots itself: "a.b.c" gives "a.b" and "c". A
// trailing dot, as in "a.", gives an empty variable name.
VariableKey split_variable_key(std::string_view key) noexcept {
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos) return {key, key};
    return {key.substr(0, dot), key.substr(dot + 1)};
}

std::string_view interactive_to_text(Interactive value) noexcept {
    switch (value) {
    case Interactive::Disabled: return "disabled";
    case Interactive::Authorize: return "authorize";
    case Interactive::Notice: return "notice";
    }
    // Reached only for a value outside the three enumerators, such as a number cast into the type;
    // it reads as "disabled".
    return "disabled";
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Taken as unsigned so that bytes from 0x80 up compare as large values rather than
        // negative ones.
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 control characters are as unreadable in a log line as C0 ones.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace scene
