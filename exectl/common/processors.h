// The number of processors a process may run on, which sizes the worker threads of the
// whitelist half's parallel measuring (the many-path whitelist operations and the
// boot-time service).
#pragma once

#include <sched.h>
#include <sys/sysinfo.h>

#include <cerrno>

namespace exectl {

// The processors in the calling thread's CPU affinity mask, at least 1. The mask is
// what taskset and a cgroup's cpuset narrow; get_nprocs counts every processor online,
// so a confined process would start threads that only wait for the few it may use.
// When the mask cannot be read, every processor online counts.
inline unsigned usable_processors() noexcept
{
    // A machine with more processors than a cpu_set_t holds needs a larger mask:
    // sched_getaffinity refuses a mask smaller than the kernel's with EINVAL.
    for (int size = CPU_SETSIZE; size <= (1 << 22); size *= 2) {
        cpu_set_t *mask = CPU_ALLOC(size);
        if (mask == nullptr)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const bool read = sched_getaffinity(0, bytes, mask) == 0;
        const int count = read ? CPU_COUNT_S(bytes, mask) : 0;
        CPU_FREE(mask);
        if (read)
            return count > 0 ? static_cast<unsigned>(count) : 1u;
        if (errno != EINVAL)
            break;
    }
    const int online = get_nprocs();
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace exectl
