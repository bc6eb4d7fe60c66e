// The CPU squaring's worker pool: every unit runs once, and the workers run where
// the OpenMP threads of the same number may run, not all on the caller's core.
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/cpu_square/work_pool.h"

namespace {

TEST(WorkPool, RunsEveryUnitOnceOnEveryThreadCount)
{
    const int threads_before = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        for (const int units : {0, 1, 7, 1000}) {
            std::vector<std::atomic<int>> runs(units);
            work_pool_run(units, [&](int u) { runs[u].fetch_add(1); });
            for (int u = 0; u < units; ++u) EXPECT_EQ(runs[u].load(), 1) << threads << " threads, unit " << u;
        }
    }
    omp_set_num_threads(threads_before);
}

// Binds OpenMP thread i of a team of two to the i-th allowed core, as the CPU device
// does when the threads match the cores, then checks where the pool's units ran.
TEST(WorkPool, WorkersTakeTheBindingOfTheirOpenMpThread)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    if (cores.size() < 2) GTEST_SKIP() << "needs two cores";
    const int threads_before = omp_get_max_threads();
    // A pool of another size first, so that the pool of two starts after the binding.
    omp_set_num_threads(3);
    work_pool_run(3, [](int) {});
    omp_set_num_threads(2);
#pragma omp parallel num_threads(2)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores[omp_get_thread_num()], &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    std::mutex lock;
    std::set<int> places;
    work_pool_run(16, [&](int) {
        cpu_set_t where;
        pthread_getaffinity_np(pthread_self(), sizeof where, &where);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(CPU_COUNT(&where), 1);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &where)) places.insert(c);
    });
    EXPECT_EQ(places, (std::set<int>{cores[0], cores[1]}));
    // The caller's own binding is the test's to undo.
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    omp_set_num_threads(threads_before);
}

}  // namespace
