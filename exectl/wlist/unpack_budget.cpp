// The process's unpacking budget (see unpack_budget.h for its lifecycle and invariant).
#include "unpack_budget.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace exectl {

unpack_budget::unpack_budget(std::uint64_t unpacked_capacity, std::uint64_t total_capacity) noexcept
    : unpacked_capacity_(unpacked_capacity), total_capacity_(total_capacity)
{
}

// Called with mutex_ held; the differences cannot wrap while the held amounts stay within their
// capacities. Example: unpacked capacity 100 with 60 held, total capacity 150 with 90 held, asking
// {30, 20}: 30 ≤ 40, 30 ≤ 60, 20 ≤ 60 − 30, so it fits.
bool unpack_budget::fits_locked(unpack_need more) const noexcept
{
    // Written as differences, so no sum can wrap.
    return more.unpacked <= unpacked_capacity_ - unpacked_held_ && more.unpacked <= total_capacity_ - total_held_ &&
           more.decoder <= total_capacity_ - total_held_ - more.unpacked;
}

unpack_budget::reservation unpack_budget::reserve(unpack_need need)
{
    // A need larger than the whole budget could never fit and would wait forever, so it is refused
    // before it takes a ticket.
    if (need.unpacked > unpacked_capacity_ || need.unpacked > total_capacity_ ||
        need.decoder > total_capacity_ - need.unpacked)
        throw std::invalid_argument("an unpacking need larger than the whole budget");
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        // Tickets serve callers in arrival order: a large need at the head holds back smaller ones
        // behind it, so none of them starves.
        room_.wait(lock, [&] { return serving_ == ticket && fits_locked(need); });
        ++serving_;
        unpacked_held_ += need.unpacked;
        total_held_ += need.unpacked + need.decoder;
    }
    // The next in line may fit beside this one.
    room_.notify_all();
    return reservation(*this, need);
}

unpack_need unpack_budget::held() const
{
    std::lock_guard lock(mutex_);
    // The decoder share is what the total holds beyond the unpacked share.
    return {unpacked_held_, total_held_ - unpacked_held_};
}

bool unpack_budget::try_grow(unpack_need &held, unpack_need need) noexcept
{
    // Grows to the larger of each part and asks only for the difference, without a ticket.
    // Example: holding {10, 5} and needing {8, 9} gives {10, 9}, so {0, 4} more.
    const unpack_need grown{std::max(held.unpacked, need.unpacked), std::max(held.decoder, need.decoder)};
    const unpack_need more{grown.unpacked - held.unpacked, grown.decoder - held.decoder};
    std::lock_guard lock(mutex_);
    if (!fits_locked(more))
        return false;
    unpacked_held_ += more.unpacked;
    total_held_ += more.unpacked + more.decoder;
    held = grown;
    return true;
}

void unpack_budget::release(unpack_need held) noexcept
{
    {
        std::lock_guard lock(mutex_);
        unpacked_held_ -= held.unpacked;
        total_held_ -= held.unpacked + held.decoder;
    }
    room_.notify_all();
}

// The moved-from reservation is left empty, so its destructor releases nothing.
unpack_budget::reservation::reservation(reservation &&other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, {}))
{
}

unpack_budget::reservation &unpack_budget::reservation::operator=(reservation &&other) noexcept
{
    if (this != &other) {
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
        held_ = std::exchange(other.held_, {});
    }
    return *this;
}

bool unpack_budget::reservation::try_grow(unpack_need need) noexcept
{
    // An empty reservation never grows.
    return budget_ != nullptr && budget_->try_grow(held_, need);
}

void unpack_budget::reservation::reset() noexcept
{
    // Both fields are cleared before the release, so a second reset, or the destructor after one,
    // releases nothing twice.
    if (budget_ != nullptr)
        std::exchange(budget_, nullptr)->release(std::exchange(held_, {}));
}

}  // namespace exectl
