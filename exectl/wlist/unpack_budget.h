// One budget per process for what unpacking xz files holds at once: unpacked bytes
// (copies in /tmp, which is memory where /tmp is a tmpfs), the decoders' memory, and
// the memory that reading a file's indexes takes for their records (about as much as
// the file is long, so a crafted file of a few MiB asks for as much as a decoder). The
// classifier bounds each file; every worker of a pool unpacks at the same time, so
// without a bound on the process the per-file limits multiply by the processors.
//
// Lifecycle of one unpacking: it first reads the file's indexes to learn the unpacked
// size they state, holding the memory their records take as decoder memory: what one
// small stream's take to start with, more each time liblzma asks for it (it tells
// before it allocates). It frees that memory and gives its room back before it
// reserves for the decoding. Then it knows what it needs before anything is decoded
// (the unpacked size the indexes state, or the per-file limit when they state none; the
// decoder memory its first block asks for, which liblzma also tells before allocating
// it), reserves that, waiting until it fits beside what others hold, and holds the
// reservation until its copy is closed. A reservation is released by its destructor,
// on every path. A copy that the exported classification keeps in /tmp is no longer
// counted once it is classified: keeping it is that function's contract.
//
// Invariant: the unpacked bytes reserved never pass `unpacked_capacity`, and unpacked
// bytes, decoder memory and index memory reserved together never pass `total_capacity`.
// Nothing that unpacking holds goes unreserved, so the process as a whole never holds
// more than that at once (the classifier's budget: 256 MiB unpacked, 321 MiB in all),
// memory as liblzma counts it; each reader and decoder's own state of a few KiB aside.
//
// A need larger than the capacities is never reserved: a file that alone needs more
// than one file may unpack, or a decoder more memory than one file may take, is refused
// as before by the per-file limits; indexes that would take more memory than one file's
// may are not read (the file is decoded as one whose indexes cannot be read); and those
// limits fit the capacities.
//
// A reading of indexes or an unpacking that learns it needs more than it holds (a
// further index; a later stream asks for a larger dictionary; the output passes what
// the index stated) grows its reservation only when the room is free at once;
// otherwise it drops what it read or wrote, releases everything and reserves the larger
// need anew.
//
// Waiting cannot deadlock: a thread never waits while it holds a reservation, and every
// need fits an empty budget, so the first in line always gets its room once the holders,
// who wait for nothing, are done. Needs are served first come, first served, so a
// large one is never overtaken for good by a stream of small ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace exectl {

struct unpack_need {
    std::uint64_t unpacked = 0;  // bytes of unpacked output
    std::uint64_t decoder = 0;   // bytes of decoder memory
};

class unpack_budget {
public:
    class reservation;

    unpack_budget(std::uint64_t unpacked_capacity, std::uint64_t total_capacity) noexcept;
    unpack_budget(const unpack_budget &) = delete;
    unpack_budget &operator=(const unpack_budget &) = delete;

    // Holds `need` once it fits beside what is held and every earlier caller was
    // served. The caller must hold no reservation of this budget. A need that does not
    // fit an empty budget would wait for ever: std::invalid_argument.
    reservation reserve(unpack_need need);

    // What all reservations hold together, for an observer: it may change as soon as
    // it is returned.
    unpack_need held() const;

private:
    bool fits_locked(unpack_need more) const noexcept;
    bool try_grow(unpack_need &held, unpack_need need) noexcept;
    void release(unpack_need held) noexcept;

    const std::uint64_t unpacked_capacity_;
    const std::uint64_t total_capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::uint64_t unpacked_held_ = 0;
    std::uint64_t total_held_ = 0;
    std::uint64_t next_ticket_ = 0;  // callers are served in the order of their tickets
    std::uint64_t serving_ = 0;
};

class unpack_budget::reservation {
public:
    reservation() noexcept = default;  // holds nothing
    reservation(reservation &&other) noexcept;
    reservation &operator=(reservation &&other) noexcept;
    ~reservation() { reset(); }

    explicit operator bool() const noexcept { return budget_ != nullptr; }
    const unpack_need &held() const noexcept { return held_; }

    // Holds at least `need` (each part at least what is held) when the difference fits
    // now; false, holding what it held, when it does not. Never waits.
    bool try_grow(unpack_need need) noexcept;
    void reset() noexcept;

private:
    friend class unpack_budget;
    reservation(unpack_budget &budget, unpack_need held) noexcept : budget_(&budget), held_(held) {}

    unpack_budget *budget_ = nullptr;
    unpack_need held_;
};

}  // namespace exectl
