// No exception crosses the C boundary: with every allocation made to fail, the C
// entry points of both whitelist-half libraries answer -1 or NULL with errno ENOMEM.
// Operator new is replaced in this program (and so for the libraries it loads) by one
// that throws while armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "exectl_file_type.h"
#include "exectl_path_util.h"
#include "exectl_wlist.h"
#include "exectl_wlist_db.h"
#include "exectl_xattr.h"
#include "wlist_ops_fixtures.h"

namespace {

std::atomic<bool> allocations_fail{false};

}  // namespace

void *operator new(std::size_t size)
{
    if (allocations_fail.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// Pairs with the malloc above; the compiler cannot see that the two are replacements.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    operator delete(memory);
}

namespace {

using namespace wlist_ops_test;
using wlist_ops_test::PrintTo;  // parameters print as their names

struct entry_point {
    const char *name;
    std::function<bool()> fails;  // true when the call answered its C failure value
};

class CGuard : public testing::TestWithParam<entry_point> {
protected:
    void SetUp() override
    {
        database::create(WLIST_OPS_SCHEMA);
        write_file("/etc/zrexectl/.control", "1\n");
        fs::create_directories("/etc/zrexectl/tmp");
        fs::create_directories("/tmp/guard/sub");
        fs::copy_file(WLIST_OPS_FIXTURE_PROG, "/tmp/guard/sub/prog", fs::copy_options::overwrite_existing);
    }
};

TEST_P(CGuard, AnAllocationFailureIsACFailureWithENOMEM)
{
    errno = 0;
    allocations_fail = true;
    const bool failed = GetParam().fails();
    allocations_fail = false;
    EXPECT_TRUE(failed);
    EXPECT_EQ(errno, ENOMEM);
}

char *paths[] = {const_cast<char *>("/tmp/guard/sub/prog")};

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, CGuard,
    testing::Values(
        entry_point{"wlist_load",
                    [] {
                        exectl_obj_list list{nullptr};
                        return wlist_load("/tmp/guard/sub/prog", &list) == -1;
                    }},
        entry_point{"exectl_save_scanlist", [] { return exectl_save_scanlist(nullptr, paths, 1) == -1; }},
        entry_point{"exectl_xattr_set_for_dir", [] { return exectl_xattr_set_for_dir("/tmp/guard") == -1; }},
        entry_point{"path_is_mount_bind", [] { return path_is_mount_bind("/", "/") == -1; }},
        entry_point{"get_hash_value_for_sm3", [] { return get_hash_value_for_sm3("/tmp/guard/sub/prog") == nullptr; }},
        entry_point{"exectl_wlist_multi_add", [] { return exectl_wlist_multi_add(paths, 1) == -1; }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
