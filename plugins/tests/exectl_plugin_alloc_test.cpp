// Allocation failures inside the execution-control plug-in functions: whichever
// allocation fails, the host gets a -100 response (or the normal one when the
// function needed no more allocations) and the process goes on. An exception that
// reached the C boundary would end the process instead. A failure inside the scene
// library is the library's to answer (its functions are noexcept): the host then
// gets the plug-in's response to that answer.
#include "tarvo_plugin/exectl_plugin.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "fake_scene_exectl.h"
#include "gvariant_test_util.h"

namespace {

// -1: disarmed; n >= 0: the allocation n steps from now throws std::bad_alloc.
std::atomic<long> allocations_until_failure{-1};
std::atomic<bool> failure_injected{false};

void* allocate(std::size_t size)
{
    if (allocations_until_failure.load() >= 0 && allocations_until_failure.fetch_sub(1) == 0) {
        failure_injected = true;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using PluginFunction = GVariant* (*)(GVariant*, GVariant*);

struct Case {
    const char* name;
    PluginFunction function;
    const char* params;
};

// The response to the scene library's own failure answer (1, or NULL for a list).
std::string response_to_library_failure(const Case& c)
{
    fake_scene_exectl::reset();
    fake_scene_exectl::set_result(1);
    plugin_test::Owned params = plugin_test::parse(c.params);
    plugin_test::Owned addon = plugin_test::parse("{'scene': <'obx_defender'>, 'sync': <uint32 1>}");
    return plugin_test::print(plugin_test::response(c.function(params.get(), addon.get())).get());
}

TEST(PluginExectlAllocationFailure, EveryFailingAllocationGivesAResponse)
{
    const Case cases[] = {
        {"multi_add_file", tarvo_scene_plugin_exectl_multi_add_file_in_permissive, "{'param1': <['/a', '/b c']>}"},
        {"add_package", tarvo_scene_plugin_exectl_add_package_in_permissive, "{'param1': <'bash'>}"},
        {"set_strategy", tarvo_scene_plugin_exectl_set_strategy, "{'param1': <1>}"},
        {"get_file_list", tarvo_scene_plugin_exectl_get_policy_for_file_permissive, "@a{sv} {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failed_calls = 0;
        const std::string library_failure = response_to_library_failure(c);
        // The n-th allocation of the call fails, for every n until the call needs fewer.
        for (long n = 0;; ++n) {
            fake_scene_exectl::reset();
            fake_scene_exectl::set_list(std::vector<std::string>{"/a", "/b"});
            plugin_test::Owned params = plugin_test::parse(c.params);
            plugin_test::Owned addon = plugin_test::parse("{'scene': <'obx_defender'>, 'sync': <uint32 1>}");
            failure_injected = false;
            allocations_until_failure = n;
            GVariant* response = c.function(params.get(), addon.get());
            allocations_until_failure = -1;

            ASSERT_NE(response, nullptr) << "allocation " << n;
            const std::string printed = plugin_test::print(plugin_test::response(response).get());
            if (!failure_injected) {
                EXPECT_EQ(printed.find("'code': <-100>"), std::string::npos) << printed;
                break;
            }
            ++failed_calls;
            const bool in_library = fake_scene_exectl::failed_inside();
            EXPECT_EQ(printed, in_library ? library_failure : "{'code': <-100>, 'message': <'unknow error'>}")
                << "allocation " << n;
        }
        EXPECT_GT(failed_calls, 0);
    }
    fake_scene_exectl::reset();
}

}  // namespace
