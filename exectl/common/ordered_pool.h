// Measuring many files in parallel while their results are consumed in list order,
// shared by the whitelist operations and the boot-time service.
//
// Lifecycle of one call: the calling thread starts up to `threads - 1` workers; every
// thread, the caller included, claims indices in increasing order and measures them;
// the caller hands result i to `deliver` as soon as it and all before it are ready, and
// measures an item itself whenever result i is not ready yet. Because indices are
// claimed in order, every index below a claimed one is claimed too: stopping new
// claims never leaves a gap before the delivery point. Workers never run further than
// `window` items ahead of the delivery point, so a slow consumer bounds the memory
// held in finished results. All workers are joined before the call returns or throws.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace exectl {

namespace ordered_pool_detail {

// Results finished ahead of the delivery point, at most this many per thread (and
// never fewer than a floor that keeps all threads busy behind one large file).
inline constexpr std::size_t window_per_thread = 64;
inline constexpr std::size_t min_window = 1024;

template <class Result>
struct slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
};

template <class Result>
class state {
public:
    state(std::size_t count, std::size_t window) : count_(count), slots_(std::min(count, window)) {}

    // The next index to measure, or nothing when all are claimed, the run stopped, or
    // the window is full. Called with the lock held.
    std::optional<std::size_t> claim_locked() {
        if (stopped_ || failed_ || next_claim_ >= count_ || next_claim_ >= next_deliver_ + slots_.size())
            return std::nullopt;
        return next_claim_++;
    }

    // Measures `index` without the lock and stores what came of it.
    template <class Measure>
    void run(Measure &measure, std::size_t index, std::unique_lock<std::mutex> &lock) {
        lock.unlock();
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(std::invoke(measure, index));
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        slot<Result> &target = slots_[index % slots_.size()];
        target.result = std::move(result);
        target.error = std::move(error);
        target.done = true;
        if (target.error)
            failed_ = true;  // nothing after it will ever be delivered
        if (index == next_deliver_)
            delivery_ready_.notify_one();
    }

    template <class Measure>
    void work(Measure &measure) {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::optional<std::size_t> index = claim_locked();
            if (!index) {
                if (stopped_ || failed_ || next_claim_ >= count_)
                    return;
                window_open_.wait(lock);  // full window: wait for the caller to deliver
                continue;
            }
            run(measure, *index, lock);
        }
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        window_open_.notify_all();
    }

    template <class Measure, class Deliver, class JoinWorkers>
    bool deliver_all(Measure &measure, Deliver &deliver, JoinWorkers &join_workers) {
        std::unique_lock lock(mutex_);
        while (next_deliver_ < count_) {
            slot<Result> &next = slots_[next_deliver_ % slots_.size()];
            if (!next.done) {
                if (std::optional<std::size_t> index = claim_locked())
                    run(measure, *index, lock);
                else
                    delivery_ready_.wait(lock);
                continue;
            }
            if (next.error) {
                std::exception_ptr error = std::move(next.error);
                stopped_ = true;
                window_open_.notify_all();
                lock.unlock();
                join_workers();
                std::rethrow_exception(error);
            }
            Result result = std::move(*next.result);
            next = slot<Result>{};
            const std::size_t index = next_deliver_++;
            window_open_.notify_one();
            lock.unlock();
            const bool go_on = std::invoke(deliver, index, std::move(result));
            lock.lock();
            if (!go_on) {
                stopped_ = true;
                window_open_.notify_all();
                return false;
            }
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable delivery_ready_;  // the caller waits for result next_deliver_
    std::condition_variable window_open_;     // workers wait for room or for the end
    const std::size_t count_;
    std::vector<slot<Result>> slots_;  // ring: index i lives at i % size
    std::size_t next_claim_ = 0;
    std::size_t next_deliver_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
};

}  // namespace ordered_pool_detail

// The default window: enough finished results to keep every thread busy while one
// item is slow, few enough that results holding resources (open descriptors) stay few.
inline std::size_t default_window(unsigned threads) {
    return std::max(ordered_pool_detail::min_window,
                    std::size_t{std::max(1u, threads)} * ordered_pool_detail::window_per_thread);
}

// Runs `measure(i)` for every i in [0, count) on at most `threads` threads in all, the
// calling thread included, and `deliver(i, std::move(result))` on the calling thread in
// index order. `deliver` returns false to stop: no further measurement starts, the
// running ones finish, and the call returns false; otherwise true. An exception from
// `measure(i)` is rethrown here when delivery reaches i, after every worker stopped;
// one from `deliver` likewise leaves only after the workers are joined. A worker that
// cannot be started leaves its share to the others (in the end, to the caller).
// `window` (0: the default) bounds how far measuring runs ahead of delivery: while
// result i is not delivered, no item from i + window on is started. A caller whose
// results are small widens it, so one slow item does not stall every other thread.
template <class Measure, class Deliver>
bool for_each_ordered(std::size_t count, unsigned threads, Measure &&measure, Deliver &&deliver,
                      std::size_t window = 0) {
    using result_type = std::remove_cvref_t<std::invoke_result_t<Measure &, std::size_t>>;
    static_assert(!std::is_void_v<result_type>, "measure must return the result to deliver");
    if (count == 0)
        return true;
    const std::size_t thread_count = std::max(1u, threads);
    if (window == 0)
        window = default_window(threads);
    ordered_pool_detail::state<result_type> state(count, window);

    // Declared after the state, so the workers are joined before it goes away, also
    // when measure's exception or deliver's own leaves this function.
    struct worker_threads {
        ordered_pool_detail::state<result_type> &state;
        std::vector<std::thread> threads;
        void operator()() {
            for (std::thread &thread : threads)
                if (thread.joinable())
                    thread.join();
        }
        ~worker_threads() {
            state.stop();
            (*this)();
        }
    } workers{state, {}};

    // More workers than items past the first would only wait.
    const std::size_t wanted = std::min(thread_count - 1, count - 1);
    try {
        workers.threads.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i)
            workers.threads.emplace_back([&state, &measure] { state.work(measure); });
    } catch (const std::system_error &) {
        // Fewer threads than asked for: the ones running (and the caller) do it all.
    } catch (const std::bad_alloc &) {
    }
    return state.deliver_all(measure, deliver, workers);
}

}  // namespace exectl
