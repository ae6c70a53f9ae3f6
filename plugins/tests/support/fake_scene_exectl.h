// A recording stand-in for libtarvo_scene_exectl, so the plug-in's own choices
// (arguments passed, raw or clamped codes, messages, data) can be driven with any
// scene result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvo_scene/addon_info.h"

#define FAKE_SCENE_EXPORT __attribute__((visibility("default")))

namespace fake_scene_exectl {

struct Call {
    std::string function;               // the scene function's name
    std::optional<long long> number;    // a status or strategy argument, as received
    std::optional<std::string> text;    // a path or package argument
    std::vector<std::string> list;      // the strings of an array argument
    std::optional<unsigned long long> count;  // an array argument's count, as received
    std::optional<int> count_on_entry;  // *count when a list getter was entered
    AddonInfo addon{};
};

// Forgets the calls, answers 0 and an absent list from now on.
FAKE_SCENE_EXPORT void reset();
FAKE_SCENE_EXPORT void set_result(int result);
// What the list getters answer: nullopt gives NULL, a list a malloc'd copy.
FAKE_SCENE_EXPORT void set_list(std::optional<std::vector<std::string>> list);
FAKE_SCENE_EXPORT const std::vector<Call>& calls();
// Whether a call failed inside the fake since the last reset. Like the real library,
// whose functions are noexcept, the fake lets no exception out: a failed allocation
// while it records is answered as the library answers one, with 1 or NULL.
FAKE_SCENE_EXPORT bool failed_inside();

}  // namespace fake_scene_exectl
