// The CPU backend's worker pool: every unit and every index of a range runs once, also
// for a job started from inside a unit, and the workers run where the OpenMP threads of
// the same number may run, not all on the caller's core.
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/device/work_pool.h"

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

// Ranges at the edges: empty, one index, below the serial limit, fewer indices than
// the ranges a pool of this size asks for, and a total the ranges do not divide.
TEST(WorkPool, RangesCoverEveryIndexOnce)
{
    const int threads_before = omp_get_max_threads();
    for (const int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        for (const long total : {0L, 1L, 5L, 31L, 33L, 100003L}) {
            std::vector<std::atomic<int>> runs(total);
            work_pool_for(total, 10, [&](long k) { runs[k].fetch_add(1); });
            for (long k = 0; k < total; ++k)
                ASSERT_EQ(runs[k].load(), 1) << threads << " threads, total " << total << ", index " << k;
        }
    }
    omp_set_num_threads(threads_before);
}

// A job started from inside a unit (a kernel launched from a pool job, a threaded
// transform from a batch of them) runs on that unit's thread instead of taking over
// the pool mid-job.
TEST(WorkPool, AJobStartedInsideAUnitRunsWhole)
{
    const int threads_before = omp_get_max_threads();
    omp_set_num_threads(4);
    std::vector<std::atomic<int>> runs(16 * 50);
    work_pool_run(16, [&](int outer) { work_pool_run(50, [&](int inner) { runs[outer * 50 + inner].fetch_add(1); }); });
    for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << "unit " << k;
    omp_set_num_threads(threads_before);
}

// Binds each thread of an OpenMP team of two to one of two cores, the caller
// included, then checks where the pool's units ran: the workers on both cores (not
// on the caller's one, which a thread started from it would inherit, and not on one
// core alone, where a foreign process on that core would stall their units).
TEST(WorkPool, WorkersRunOnEveryCoreOfTheOpenMpTeam)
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
    cpu_set_t team;
    CPU_ZERO(&team);
    CPU_SET(cores[0], &team);
    CPU_SET(cores[1], &team);
    const pthread_t caller = pthread_self();
    std::mutex lock;
    int worker_units = 0;
    work_pool_run(16, [&](int) {
        cpu_set_t where;
        pthread_getaffinity_np(pthread_self(), sizeof where, &where);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (pthread_equal(pthread_self(), caller)) return;
        std::lock_guard<std::mutex> guard(lock);
        ++worker_units;
        EXPECT_TRUE(CPU_EQUAL(&where, &team));
    });
    EXPECT_GT(worker_units, 0);
    // The caller's own binding is the test's to undo.
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    omp_set_num_threads(threads_before);
}

}  // namespace
