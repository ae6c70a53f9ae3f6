// The unpacking budget: its accounting at the edges of both capacities, its invariant
// while many threads reserve, grow and release at once, and the classifier's decodings
// that start over when a later stream asks for more decoder memory than is free: each
// still unpacks every byte exactly once. And reading a file's indexes, whose memory the
// budget holds while they are read: the test looks on at each read of the file, where
// the heap has grown by what the reader allocated so far.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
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
#include "syslog_listener.h"
#include "unpack_budget.h"
#include "xz_bombs.h"
#include "xz_decompress_internal.h"

// Called, while a test sets it, at each read of a file through pread, which only the
// reader of indexes uses: a moment at which the reader holds what it allocated so far.
std::function<void(int fd)> on_positioned_read;

extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset)
{
    using read_function = ssize_t (*)(int, void *, size_t, off64_t);
    static const auto next = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "pread64"));
    if (on_positioned_read)
        on_positioned_read(fd);
    return next(fd, buffer, count, offset);
}

namespace {

namespace fs = std::filesystem;
using exectl::unpack_budget;
using exectl::unpack_need;

void expect_holds(const unpack_budget::reservation &reservation, unpack_need need)
{
    EXPECT_EQ(reservation.held().unpacked, need.unpacked);
    EXPECT_EQ(reservation.held().decoder, need.decoder);
}

void expect_holds_nothing(const unpack_budget &budget)
{
    EXPECT_EQ(budget.held().unpacked, 0u);
    EXPECT_EQ(budget.held().decoder, 0u);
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

// A reader's own state (its index decoder's, about 9 KiB) is not counted; the
// records, which grow with the file, are.
constexpr std::int64_t reader_state = 64 << 10;

std::int64_t heap_in_use()
{
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
}

// Looks on at every positioned read while it lives.
class positioned_reads_watched {
public:
    explicit positioned_reads_watched(std::function<void(int fd)> look) { on_positioned_read = std::move(look); }
    positioned_reads_watched(const positioned_reads_watched &) = delete;
    positioned_reads_watched &operator=(const positioned_reads_watched &) = delete;
    ~positioned_reads_watched() { on_positioned_read = nullptr; }
};

// The system-log lines that refuse a file for the size its indexes state, and the others.
struct refusals {
    int for_stated_size = 0;
    std::vector<std::string> others;
};

refusals refusals_in(const std::vector<std::string> &messages)
{
    refusals found;
    for (const std::string &message : messages) {
        if (message.find("Unpacked size exceeds the limit") != std::string::npos)
            ++found.for_stated_size;
        else
            found.others.push_back(message);
    }
    return found;
}

struct index_shape {
    const char *name;
    int streams;
    std::uint64_t blocks_per_stream;
};

void PrintTo(const index_shape &shape, std::ostream *os) { *os << shape.name; }

class UnpackBudgetIndexes : public testing::TestWithParam<index_shape> {};

// A file of about 8 MB whose indexes take about 11 MiB to read, in one step or stream by
// stream, and state far more than the unpacking limit: at every read of the file, the
// heap has grown by no more than the budget holds as decoder memory, and once the size
// they state has refused the file, the budget holds nothing.
TEST_P(UnpackBudgetIndexes, WhatReadingTheIndexesTakesIsHeldInTheBudgetWhileTheyAreRead)
{
    const std::string path = std::string("/opt/indexes/") + GetParam().name + ".xz";
    exectl_test::write_file(path, xz_bombs::indexes_of_many_blocks(GetParam().streams, GetParam().blocks_per_stream));
    exectl::scoped_fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    exectl::file_ptr out(std::tmpfile());
    ASSERT_TRUE(in && out);
    tarvo_test::SyslogListener log;

    const std::int64_t heap_before = heap_in_use();
    std::int64_t most_grown = 0;
    std::int64_t most_unheld = INT64_MIN;
    int result = 0;
    int error = 0;
    {
        const positioned_reads_watched watch([&](int fd) {
            if (fd != in.get())
                return;
            const std::int64_t grown = heap_in_use() - heap_before;
            const auto held = static_cast<std::int64_t>(exectl_xz::process_budget().held().decoder);
            most_grown = std::max(most_grown, grown);
            most_unheld = std::max(most_unheld, grown - held);
        });
        unpack_budget::reservation held;
        result = exectl_xz::decompress_into(in.get(), path.c_str(), out.get(), held);
        error = errno;
    }

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINVAL);
    const refusals refused = refusals_in(log.messages_before_marker());
    EXPECT_EQ(refused.for_stated_size, 1);
    EXPECT_EQ(refused.others, std::vector<std::string>{});
    EXPECT_GT(most_grown, std::int64_t{8} << 20) << "the indexes took less memory than this test is about";
    EXPECT_LE(most_unheld, reader_state);
    expect_holds_nothing(exectl_xz::process_budget());
}

INSTANTIATE_TEST_SUITE_P(Shapes, UnpackBudgetIndexes,
                         testing::Values(index_shape{"OneStream", 1, 700'000},
                                         index_shape{"FourStreamsWhoseIndexesAddUp", 4, 180'000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Waits until `done()`, looking every millisecond, within a bound that only guards
// against a hung test.
template <class Done>
bool wait_until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Two files whose two streams' indexes take about 9 MiB each to read, with room for
// one reading and 1 MiB more. The first reader is stopped once it holds its indexes'
// memory whole, so the second, holding what one small stream takes, finds no room to
// grow into its first index: it gives its room back, waits for the larger need holding
// nothing, and once the first is done reads its indexes again from the start. Both are
// refused for the size their indexes state.
TEST(UnpackBudgetIndexes, AReaderWithoutRoomToGrowStartsOverAndStillReadsTheIndexes)
{
    constexpr std::uint64_t blocks = 300'000;
    const std::string paths[] = {"/opt/indexes/first.xz", "/opt/indexes/second.xz"};
    exectl::scoped_fd inputs[2];
    for (int i = 0; i < 2; ++i) {
        exectl_test::write_file(paths[i], xz_bombs::indexes_of_many_blocks(2, blocks));
        inputs[i].reset(open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(inputs[i]);
    }
    unpack_budget &budget = exectl_xz::process_budget();
    const std::uint64_t one_stream = lzma_index_memusage(1, blocks);
    tarvo_test::SyslogListener log;

    std::atomic<bool> first_stopped{false};
    std::promise<bool> first_stops;  // false: it ended without stopping
    std::promise<void> first_goes_on;
    const std::shared_future<void> go_on = first_goes_on.get_future().share();
    std::atomic<bool> second_has_read{false};
    const positioned_reads_watched watch([&](int fd) {
        if (fd == inputs[1].get())
            second_has_read = true;
        // Past its first stream's index, the first reader holds what both take.
        if (fd == inputs[0].get() && budget.held().decoder > one_stream && !first_stopped.exchange(true)) {
            first_stops.set_value(true);
            go_on.wait();
        }
    });
    auto unpack = [&](int i) {
        exectl::file_ptr out(std::tmpfile());
        unpack_budget::reservation held;
        const int result = exectl_xz::decompress_into(inputs[i].get(), paths[i].c_str(), out.get(), held);
        return result == -1 ? errno : 0;
    };

    std::future<int> first = std::async(std::launch::async, [&] {
        const int error = unpack(0);
        if (!first_stopped.exchange(true))
            first_stops.set_value(false);
        return error;
    });
    if (!first_stops.get_future().get())
        FAIL() << "the first reader never held its indexes' memory in the budget";

    // The test holds all but 1 MiB beside the first reader.
    const unpack_need first_holds = budget.held();
    unpack_budget::reservation rest = budget.reserve(
        {exectl_xz::classify_unpack_limit, exectl_xz::classify_decoder_memory_limit - first_holds.decoder - (1 << 20)});
    std::future<int> second = std::async(std::launch::async, unpack, 1);
    const bool second_gave_back = wait_until([&] {
        return second_has_read && budget.held().decoder == first_holds.decoder + rest.held().decoder;
    });
    first_goes_on.set_value();

    EXPECT_TRUE(second_gave_back) << "the second reader waited for room to grow while it held some";
    EXPECT_EQ(first.get(), EINVAL);
    EXPECT_EQ(second.get(), EINVAL);
    const refusals refused = refusals_in(log.messages_before_marker());
    EXPECT_EQ(refused.for_stated_size, 2);
    EXPECT_EQ(refused.others, std::vector<std::string>{});
    rest.reset();
    expect_holds_nothing(budget);
}

}  // namespace
