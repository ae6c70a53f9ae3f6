// The ordered measuring pool: delivery order, early stop, exceptions, the thread limit,
// the window.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ordered_pool.h"

namespace {

using namespace std::chrono_literals;

// Counts measure calls in flight and the threads that ran them.
struct concurrency_probe {
    std::atomic<int> active{0};
    std::atomic<int> peak{0};
    std::atomic<int> started{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;

    // peak is raised by a compare-and-exchange loop: a failed exchange reloads `seen`, so the loop
    // ends once peak is at least `now`, whichever thread raised it. The set of thread ids is
    // guarded by the mutex.
    void enter() {
        ++started;
        const int now = ++active;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    void leave() { --active; }
};

// Uneven work, so results finish out of order.
void work_for(std::size_t index) { std::this_thread::sleep_for(std::chrono::microseconds(index % 5 * 300)); }

// for_each_ordered takes an item count, a thread limit, a measure and a deliver callback; it
// returns true when every item was delivered.
TEST(OrderedPool, DeliversEveryResultInIndexOrderOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::vector<std::size_t> delivered;
    const bool complete = exectl::for_each_ordered(
        500, 4,
        [](std::size_t i) {
            work_for(i);
            return std::make_unique<std::size_t>(i * 3);  // move-only results pass through
        },
        [&](std::size_t i, std::unique_ptr<std::size_t> &&result) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(*result, i * 3);
            delivered.push_back(i);
            return true;
        });
    EXPECT_TRUE(complete);
    ASSERT_EQ(delivered.size(), 500u);
    for (std::size_t i = 0; i < delivered.size(); ++i)
        ASSERT_EQ(delivered[i], i);
}

// The limit counts the calling thread too: neither the peak of measurements in flight nor the
// number of distinct threads may exceed it, yet at least two must overlap, and all 120 items must
// start.
TEST(OrderedPool, NeverRunsMoreThreadsThanAllowedCallerIncluded) {
    for (unsigned limit : {2u, 3u, 5u}) {
        concurrency_probe probe;
        exectl::for_each_ordered(
            120, limit,
            [&](std::size_t) {
                probe.enter();
                std::this_thread::sleep_for(2ms);
                probe.leave();
                return 0;
            },
            [](std::size_t, int) { return true; });
        EXPECT_LE(probe.peak.load(), static_cast<int>(limit)) << limit;
        EXPECT_LE(probe.threads.size(), limit) << limit;
        EXPECT_GE(probe.peak.load(), 2) << "no measurement ran in parallel with " << limit;
        EXPECT_EQ(probe.started.load(), 120);
    }
}

// Limits 0 and 1 both run everything on the caller, each item measured and then delivered before
// the next one is measured.
TEST(OrderedPool, OneThreadMeansTheCallerAloneInterleavingMeasureAndDeliver) {
    for (unsigned limit : {0u, 1u}) {
        const auto caller = std::this_thread::get_id();
        std::vector<std::string> trace;
        exectl::for_each_ordered(
            3, limit,
            [&](std::size_t i) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                trace.push_back("m" + std::to_string(i));
                return i;
            },
            [&](std::size_t i, std::size_t) {
                trace.push_back("d" + std::to_string(i));
                return true;
            });
        EXPECT_EQ(trace, (std::vector<std::string>{"m0", "d0", "m1", "d1", "m2", "d2"})) << limit;
    }
}

// With no items the call returns true without calling either callback.
TEST(OrderedPool, NothingToDoCallsNothing) {
    bool called = false;
    EXPECT_TRUE(exectl::for_each_ordered(
        0, 4,
        [&](std::size_t) {
            called = true;
            return 0;
        },
        [&](std::size_t, int) {
            called = true;
            return true;
        }));
    EXPECT_FALSE(called);
}

// While item 0 is unfinished, exactly the items that fit in the window run: item 0
// waits until all of them were measured (it would wait for ever if fewer could run)
// and sees that none beyond the window was started.
TEST(OrderedPool, WindowBoundsHowFarMeasuringRunsAheadOfAnUnfinishedItem) {
    constexpr std::size_t count = 3000;
    struct window_case {
        std::size_t window;
        std::size_t runs_ahead;
    };
    // Window 4 lets items 1 to 3 run alongside the unfinished item 0; window 0 falls back to
    // default_window(3); a window larger than the count lets all 2999 other items run.
    for (const window_case c : {window_case{4, 3}, window_case{0, exectl::default_window(3) - 1},
                                window_case{count + 5, count - 1}}) {
        std::mutex mutex;
        std::condition_variable measured_one;
        std::size_t measured = 0;
        std::size_t highest = 0;
        std::size_t highest_before_first_ended = 0;
        bool waited_out = true;
        std::size_t delivered = 0;
        exectl::for_each_ordered(
            count, 3,
            [&](std::size_t i) {
                std::unique_lock lock(mutex);
                if (i != 0) {
                    ++measured;
                    highest = std::max(highest, i);
                    measured_one.notify_all();
                    return i;
                }
                // The limit only ends a wait that a broken window would make endless.
                waited_out = measured_one.wait_for(lock, 60s, [&] { return measured >= c.runs_ahead; });
                // Read before item 0 returns: the highest index measured by then must equal
                // runs_ahead exactly, so neither fewer nor more items ran ahead.
                highest_before_first_ended = highest;
                return i;
            },
            [&](std::size_t i, std::size_t result) {
                EXPECT_EQ(result, i);
                ++delivered;
                return true;
            },
            c.window);
        EXPECT_TRUE(waited_out) << "window " << c.window;
        EXPECT_EQ(highest_before_first_ended, c.runs_ahead) << "window " << c.window;
        EXPECT_EQ(delivered, count) << "window " << c.window;
    }
}

// A slow consumer holds the workers: while the caller is in deliver(i), the items up to
// i + window (all those the window allows) are measured, and none after them is even
// started. Each hold waits until the allowed items are done (it would wait for ever if
// fewer could run) and then sees the highest item started.
TEST(OrderedPool, WorkersRunNoMoreThanTheWindowAheadOfASlowDelivery) {
    constexpr std::size_t count = 400;
    constexpr std::size_t window = 6;
    const std::set<std::size_t> held_at = {0, 100, 250};
    std::mutex mutex;
    std::condition_variable progress;
    std::size_t finished = 0;
    std::size_t highest_started = 0;
    std::vector<std::size_t> highest_while_held;
    bool waited_out = true;
    const bool complete = exectl::for_each_ordered(
        count, 4,
        [&](std::size_t i) {
            {
                std::lock_guard lock(mutex);
                highest_started = std::max(highest_started, i);
            }
            std::lock_guard lock(mutex);
            ++finished;
            progress.notify_all();
            return i;
        },
        [&](std::size_t i, std::size_t) {
            if (!held_at.contains(i))
                return true;
            std::unique_lock lock(mutex);
            // The limit only ends a wait that a window too narrow would make endless.
            waited_out = waited_out && progress.wait_for(lock, 60s, [&] { return finished >= i + window + 1; });
            highest_while_held.push_back(highest_started);
            return true;
        },
        window);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(waited_out);
    // At each hold the highest item started is exactly i + window: the window lets nothing beyond
    // it begin.
    EXPECT_EQ(highest_while_held, (std::vector<std::size_t>{window, 100 + window, 250 + window}));
}

TEST(OrderedPool, DeliverFalseStopsNewMeasurementsAndWaitsForRunningOnes) {
    concurrency_probe probe;
    std::vector<std::size_t> delivered;
    const bool complete = exectl::for_each_ordered(
        100'000, 4,
        [&](std::size_t i) {
            probe.enter();
            work_for(i);
            probe.leave();
            return i;
        },
        [&](std::size_t i, std::size_t) {
            delivered.push_back(i);
            // Returning false at item 10 stops the run after 11 deliveries, and the call reports
            // it as incomplete.
            return i < 10;
        });
    EXPECT_FALSE(complete);
    EXPECT_EQ(delivered.size(), 11u);
    // Measurements still running when delivery stopped are waited for, and no new one starts once
    // the call has returned.
    EXPECT_EQ(probe.active.load(), 0) << "a measurement outlived the call";
    const int started = probe.started.load();
    EXPECT_LT(started, 100'000);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.started.load(), started) << "a measurement started after the call returned";
}

TEST(OrderedPool, ExceptionReachesTheCallerAtItsDeliveryPointAfterWorkersStopped) {
    // The failing item is the first, one in the middle, or the last of the 200.
    for (std::size_t failing : {std::size_t{0}, std::size_t{37}, std::size_t{199}}) {
        concurrency_probe probe;
        std::vector<std::size_t> delivered;
        try {
            exectl::for_each_ordered(
                200, 4,
                [&](std::size_t i) {
                    probe.enter();
                    work_for(i);
                    probe.leave();
                    if (i == failing)
                        throw std::runtime_error("unreadable " + std::to_string(i));
                    return i;
                },
                [&](std::size_t i, std::size_t) {
                    delivered.push_back(i);
                    return true;
                });
            ADD_FAILURE() << "no exception for " << failing;
        } catch (const std::runtime_error &error) {
            // The measure's own exception object reaches the caller unchanged.
            EXPECT_EQ(error.what(), "unreadable " + std::to_string(failing));
        }
        EXPECT_EQ(delivered.size(), failing);  // everything before it, nothing after
        EXPECT_EQ(probe.active.load(), 0);
        const int started = probe.started.load();
        std::this_thread::sleep_for(10ms);
        // No measurement starts after the exception has left the call.
        EXPECT_EQ(probe.started.load(), started);
    }
}

// An exception thrown by deliver also leaves only after the workers are done: nothing is still in
// flight once it is caught.
TEST(OrderedPool, ExceptionFromDeliverLeavesAfterWorkersJoined) {
    concurrency_probe probe;
    EXPECT_THROW(exectl::for_each_ordered(
                     1000, 4,
                     [&](std::size_t i) {
                         probe.enter();
                         work_for(i);
                         probe.leave();
                         return i;
                     },
                     [&](std::size_t i, std::size_t) -> bool {
                         if (i == 5)
                             throw std::logic_error("full disk");
                         return true;
                     }),
                 std::logic_error);
    EXPECT_EQ(probe.active.load(), 0);
}

}  // namespace
