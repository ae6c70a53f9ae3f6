// The recording stand-in for libtarvo_scene_exectl (see fake_scene_exectl.h).
#include "fake_scene_exectl.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tarvo_scene/exectl.h"

namespace fake_scene_exectl {
namespace {

// The whole fake's memory. `result` is what every int function answers, `list` is what the list
// getters hand out, `calls` holds the calls in arrival order, and `failed_inside` notes a caught
// exception.
struct State {
    int result = 0;
    std::optional<std::vector<std::string>> list;
    std::vector<Call> calls;
    bool failed_inside = false;
};

// A function-local static, built on first use and shared by every fake function and by the control
// functions below.
State& state()
{
    static State instance;
    return instance;
}

// Every int-returning fake ends here, so all of them answer the same value given to set_result,
// defaulting to 0.
int record(Call call)
{
    state().calls.push_back(std::move(call));
    return state().result;
}

Call named(const char* function, AddonInfo addon)
{
    Call call;
    call.function = function;
    call.addon = addon;
    return call;
}

// The number is widened to long long so uint32 statuses and int strategies both keep their
// received value; for example, uint32 4294967295 is recorded as 4294967295, not -1.
int with_number(const char* function, long long number, AddonInfo addon)
{
    Call call = named(function, addon);
    call.number = number;
    return record(std::move(call));
}

// A NULL argument leaves `text` empty (nullopt), so a test can tell a NULL path from an empty
// string.
int with_text(const char* function, const char* text, AddonInfo addon)
{
    Call call = named(function, addon);
    if (text != nullptr) {
        call.text = text;
    }
    return record(std::move(call));
}

// Exactly `count` entries of `items` are read, so the caller's array must hold that many readable
// strings.
int with_list(const char* function, char** items, unsigned long long count, AddonInfo addon)
{
    Call call = named(function, addon);
    call.count = count;
    for (unsigned long long index = 0; index < count; ++index) {
        call.list.emplace_back(items[index]);
    }
    return record(std::move(call));
}

// `*count` is read before anything else, so `count` must not be NULL. When no list is set, the
// result is NULL and `*count` stays untouched.
char** list_getter(const char* function, int* count, AddonInfo addon)
{
    Call call = named(function, addon);
    call.count_on_entry = *count;
    record(std::move(call));
    if (!state().list) {
        return nullptr;
    }
    const auto& list = *state().list;
    // The copy has one slot more than the list, the last one NULL, and each string is strdup'd.
    // The caller frees them as it would the real library's result. An empty list gives a one-slot
    // array and a `*count` of 0.
    auto** copy = static_cast<char**>(std::malloc(sizeof(char*) * (list.size() + 1)));
    for (size_t index = 0; index < list.size(); ++index) {
        copy[index] = strdup(list[index].c_str());
    }
    copy[list.size()] = nullptr;
    *count = static_cast<int>(list.size());
    return copy;
}

// The library's answer to a failure inside it, as its guards give it.
template <typename Body>
auto answered(Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        state().failed_inside = true;
        // `if constexpr` compiles only the matching branch; a plain `if` would need `return
        // nullptr` to convert to int.
        if constexpr (std::is_pointer_v<decltype(body())>) {
            return nullptr;
        } else {
            return 1;
        }
    }
}

}  // namespace

// Replacing the whole State clears the calls and the flag, sets the result to 0 and the list to
// nullopt.
void reset() { state() = State{}; }
bool failed_inside() { return state().failed_inside; }
void set_result(int result) { state().result = result; }
void set_list(std::optional<std::vector<std::string>> list) { state().list = std::move(list); }
// This returns the live vector, so a held reference sees later calls, and a recorded push_back can
// invalidate its iterators.
const std::vector<Call>& calls() { return state().calls; }

}  // namespace fake_scene_exectl

using namespace fake_scene_exectl;

// Every export has this shape: `__func__` is captured by value so the recorded name is the C
// symbol, e.g. "tarvo_scene_exectl_get_status", and the body runs inside answered().
int tarvo_scene_exectl_get_status(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
int tarvo_scene_exectl_get_status_from_conf(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
int tarvo_scene_exectl_set_status(uint32_t s, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_number(function, s, a); });
}
int tarvo_scene_exectl_get_scripts_status(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
int tarvo_scene_exectl_get_scripts_status_from_conf(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
int tarvo_scene_exectl_set_scripts_status(uint32_t s, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_number(function, s, a); });
}
int tarvo_scene_exectl_add_file_in_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
int tarvo_scene_exectl_remove_file_from_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
int tarvo_scene_exectl_multi_add_file_in_permissive(char** p, size_t n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_list(function, p, n, a); });
}
int tarvo_scene_exectl_multi_remove_file_from_permissive(char** p, size_t n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_list(function, p, n, a); });
}
// The three list getters share list_getter, so all of them hand out copies of the same configured
// list.
char** tarvo_scene_exectl_get_policy_for_file_permissive(int* n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return list_getter(function, n, a); });
}
int tarvo_scene_exectl_add_package_in_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
int tarvo_scene_exectl_remove_package_from_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
// The int count is converted to unsigned long long before with_list records it.
int tarvo_scene_exectl_multi_add_package_in_permissive(char** p, int n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_list(function, p, static_cast<unsigned long long>(n), a); });
}
int tarvo_scene_exectl_multi_remove_package_from_permissive(char** p, int n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_list(function, p, static_cast<unsigned long long>(n), a); });
}
char** tarvo_scene_exectl_get_policy_for_package_permissive(int* n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return list_getter(function, n, a); });
}
int tarvo_scene_exectl_add_exclude_file_for_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
int tarvo_scene_exectl_remove_exclude_file_from_permissive(const char* p, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_text(function, p, a); });
}
char** tarvo_scene_exectl_get_exclude_file_policy_from_permissive(int* n, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return list_getter(function, n, a); });
}
// Strategy values arrive as int and are recorded through with_number like the uint32 statuses.
int tarvo_scene_exectl_set_strategy(int v, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_number(function, v, a); });
}
int tarvo_scene_exectl_get_strategy(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
int tarvo_scene_exectl_set_temporaryctl_strategy(int v, AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return with_number(function, v, a); });
}
int tarvo_scene_exectl_get_temporaryctl_strategy(AddonInfo a) noexcept
{
    return answered([&, function = __func__] { return record(named(function, a)); });
}
