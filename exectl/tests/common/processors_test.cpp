// The worker-thread count follows the calling thread's CPU affinity mask, not the
// number of processors online.
#include "processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace {

std::vector<int> allowed_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask))
            cpus.push_back(cpu);
    return cpus;
}

// Confines the calling thread to `cpus` until the end of the scope.
class confined {
public:
    explicit confined(const std::vector<int> &cpus)
    {
        EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (int cpu : cpus)
            CPU_SET(cpu, &mask);
        EXPECT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    }
    ~confined() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

TEST(UsableProcessors, CountsTheProcessorsOfTheAffinityMask)
{
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(exectl::usable_processors(), cpus.size());
    for (std::size_t count = 1; count <= cpus.size() && count <= 3; ++count) {
        confined scope(std::vector<int>(cpus.begin(), cpus.begin() + static_cast<long>(count)));
        EXPECT_EQ(exectl::usable_processors(), count);
    }
}

}  // namespace
