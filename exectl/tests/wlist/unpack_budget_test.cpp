// The unpacking budget: its accounting at the edges of both capacities, its invariant
// while many threads reserve, grow and release at once, and the classifier's decodings
// that start over when a later stream asks for more decoder memory than is free: each
// still unpacks every byte exactly once.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "exectl_test_files.h"
#include "ownership.h"
#include "packed_modules.h"
#include "scoped_fd.h"
#include "unpack_budget.h"
#include "xz_bombs.h"
#include "xz_decompress_internal.h"

namespace {

namespace fs = std::filesystem;
using exectl::unpack_budget;
using exectl::unpack_need;

void expect_holds(const unpack_budget::reservation &reservation, unpack_need need)
{
    EXPECT_EQ(reservation.held().unpacked, need.unpacked);
    EXPECT_EQ(reservation.held().decoder, need.decoder);
}

TEST(UnpackBudget, GrowsOnlyIntoFreeRoomAndGivesBackWhatItHeld)
{
    unpack_budget budget(100, 150);
    unpack_budget::reservation first = budget.reserve({60, 30});
    unpack_budget::reservation second = budget.reserve({30, 0});

    // Past the unpacked capacity, then past the total: nothing changes.
    EXPECT_FALSE(second.try_grow({50, 0}));
    EXPECT_FALSE(second.try_grow({30, 40}));
    expect_holds(second, {30, 0});
    // Up to both capacities exactly; a part asked smaller is kept as held.
    EXPECT_TRUE(second.try_grow({40, 20}));
    expect_holds(second, {40, 20});
    EXPECT_TRUE(second.try_grow({0, 20}));
    expect_holds(second, {40, 20});

    // A moved-from reservation gives back nothing; the one it moved to gives back all.
    unpack_budget::reservation moved = std::move(first);
    first.reset();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second.try_grow({100, 50}));
    moved.reset();
    EXPECT_TRUE(second.try_grow({100, 50}));
    expect_holds(second, {100, 50});
}

TEST(UnpackBudget, ANeedLargerThanTheWholeBudgetIsRefusedRatherThanWaitedFor)
{
    unpack_budget budget(100, 150);
    EXPECT_THROW(budget.reserve({101, 0}), std::invalid_argument);
    EXPECT_THROW(budget.reserve({100, 51}), std::invalid_argument);
    EXPECT_THROW(budget.reserve({1, UINT64_MAX}), std::invalid_argument);
    expect_holds(budget.reserve({100, 50}), {100, 50});
}

// The test counts what each thread holds from the moment it got it until just before it
// gives it back, so its counts never exceed what the budget has granted; and every
// thread ends, so nobody waited for good.
TEST(UnpackBudget, ThreadsReservingGrowingAndReleasingAtOnceStayWithinBothCapacities)
{
    constexpr std::uint64_t unpacked_capacity = 64;
    constexpr std::uint64_t total_capacity = 96;
    constexpr int rounds = 2000;
    unpack_budget budget(unpacked_capacity, total_capacity);
    std::atomic<std::uint64_t> unpacked{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> exceeded{false};
    auto count = [&](unpack_need need) {
        const bool unpacked_over = (unpacked += need.unpacked) > unpacked_capacity;
        const bool total_over = (total += need.unpacked + need.decoder) > total_capacity;
        if (unpacked_over || total_over)
            exceeded = true;
    };
    auto uncount = [&](unpack_need need) {
        unpacked -= need.unpacked;
        total -= need.unpacked + need.decoder;
    };

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(8u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            auto any_need = [&] {
                const std::uint64_t part = random() % (unpacked_capacity + 1);
                return unpack_need{part, random() % (total_capacity - part + 1)};
            };
            for (int round = 0; round < rounds; ++round) {
                unpack_budget::reservation held = budget.reserve(any_need());
                count(held.held());
                const unpack_need before = held.held();
                if (held.try_grow(any_need())) {
                    uncount(before);
                    count(held.held());
                }
                uncount(held.held());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(exceeded);
}

// Modules in two streams whose second asks for an xz -9 dictionary, unpacked by more
// threads than the budget has decoder room for at once: a decoding that cannot grow
// into the second dictionary drops what it wrote and starts over.
TEST(UnpackBudgetDecoding, DecodingsThatStartOverStillUnpackEveryByteOnce)
{
    constexpr int threads_count = 16;
    constexpr int files_per_thread = 4;
    const std::string tail(std::size_t{4} << 20, '\0');
    const std::string packed_tail =
        xz_bombs::with_dictionary(packed_modules::pack_like_kernel(tail), xz_bombs::dictionary_64_mib);
    const std::string object = exectl_test::read_file(WLIST_FIXTURE_DIR "/object.o");
    std::vector<std::string> heads;
    for (int i = 0; i < threads_count * files_per_thread; ++i) {
        heads.push_back(packed_modules::distinct_module(object, i, 64 << 10));
        exectl_test::write_file("/opt/two-streams/" + std::to_string(i) + ".ko.xz",
                                packed_modules::pack_like_kernel(heads.back()) + packed_tail);
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; ++t)
        threads.emplace_back([&, t] {
            for (int i = t * files_per_thread; i < (t + 1) * files_per_thread; ++i) {
                const std::string path = "/opt/two-streams/" + std::to_string(i) + ".ko.xz";
                exectl::scoped_fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                exectl::file_ptr out(std::tmpfile());
                unpack_budget::reservation held;
                if (!in || !out || exectl_xz::decompress_into(in.get(), path.c_str(), out.get(), held) != 0) {
                    ++mismatches;
                    continue;
                }
                std::rewind(out.get());
                std::string unpacked(heads[i].size() + tail.size() + 1, '\x01');
                unpacked.resize(std::fread(unpacked.data(), 1, unpacked.size(), out.get()));
                if (unpacked != heads[i] + tail)
                    ++mismatches;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
