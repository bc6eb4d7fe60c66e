// Between jobs a thread that has run out of units watches for the next job for up to a
// millisecond, yielding its core at each look, and only then sleeps on a condition
// variable. The passes of a step follow each other within microseconds, and a futex
// wake of every worker at each pass cost more than the step's work at the shorter
// lengths (at 48K the step on 15 threads took 0.5-0.7 ms with sleeping workers, 0.08-
// 0.15 ms now). Yielding keeps the watch cheap where more threads are runnable than
// there are cores: the core goes to a thread with work, of this pool or of another
// process (two instances of 15 threads at 1M: 2.1 ms a step with sleeping workers,
// 2.3 with a plain spin, 1.2 with this one). Units are claimed
// from one 64-bit counter holding the job's number and the next unit, so a worker
// that wakes late can never take a unit of a job that has already ended. Workers may run on
// every core the OpenMP threads may run on, not bound one to a core: a
// thread started from the caller would inherit the caller's binding, and the whole
// pool would share one core; and a worker bound to a core that a foreign process
// also wants would hold its unit for whole time slices while the other cores idle.
#include "engine/device/work_pool.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct work_pool {
    std::mutex lock;
    std::condition_variable start;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    const std::function<void(int)>* job = nullptr;
    std::atomic<uint32_t> job_number{0};
    int units = 0;
    int sleepers = 0;                  // workers waiting on start, under the lock
    std::atomic<uint64_t> next{0};     // job number << 32 | next unit
    std::atomic<int> remaining{0};
};

work_pool* g_pool = nullptr;
int g_pool_threads = 0;

// The processor's hint that this is a wait loop: it saves the pipeline flush when
// the watched value changes, and power.
inline void pause_a_moment()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

constexpr auto spin_time = std::chrono::microseconds(1000);

// Watches until done() or spin_time has passed, yielding after the first
// microseconds; true if done() came first.
template <class Done>
bool spin_until(const Done& done)
{
    const auto end = std::chrono::steady_clock::now() + spin_time;
    for (int i = 0;; ++i) {
        if (done()) return true;
        if (i < 256) {
            pause_a_moment();
            continue;
        }
        sched_yield();
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// Set while this thread runs a unit: a job started from inside one runs on the
// thread that started it.
thread_local bool t_in_unit = false;

// Claims and runs units of job `number` until none is left.
void run_units(work_pool& p, uint32_t number, int units, const std::function<void(int)>& job)
{
    uint64_t seen = p.next.load();
    for (;;) {
        if (uint32_t(seen >> 32) != number || int(uint32_t(seen)) >= units) return;
        if (!p.next.compare_exchange_weak(seen, seen + 1)) continue;
        t_in_unit = true;
        job(int(uint32_t(seen)));
        t_in_unit = false;
        if (p.remaining.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> guard(p.lock);
            p.finished.notify_all();
        }
        seen = p.next.load();
    }
}

void worker(work_pool* p, cpu_set_t where)
{
    pthread_setaffinity_np(pthread_self(), sizeof where, &where);
    uint32_t seen = 0;
    const auto posted = [&] { return p->job_number.load(std::memory_order_acquire) != seen; };
    for (;;) {
        std::unique_lock<std::mutex> guard(p->lock, std::defer_lock);
        if (spin_until(posted)) {
            guard.lock();
        } else {
            guard.lock();
            ++p->sleepers;
            p->start.wait(guard, posted);
            --p->sleepers;
        }
        seen = p->job_number;
        const std::function<void(int)>* job = p->job;
        const int units = p->units;
        guard.unlock();
        if (!job) return;
        run_units(*p, seen, units, *job);
    }
}

void stop_pool()
{
    if (!g_pool) return;
    {
        std::lock_guard<std::mutex> guard(g_pool->lock);
        g_pool->job = nullptr;
        ++g_pool->job_number;
    }
    g_pool->start.notify_all();
    for (std::thread& t : g_pool->threads) t.join();
    delete g_pool;
    g_pool = nullptr;
}

}  // namespace

int work_pool_threads()
{
    return omp_get_max_threads();
}

void work_pool_run(int units, const std::function<void(int)>& job)
{
    const int threads = work_pool_threads();
    if (threads <= 1 || units <= 1 || t_in_unit) {
        for (int u = 0; u < units; ++u) job(u);
        return;
    }
    if (g_pool && g_pool_threads != threads) stop_pool();
    if (!g_pool) {
        g_pool = new work_pool;
        g_pool_threads = threads;
        std::vector<cpu_set_t> places(threads);
#pragma omp parallel num_threads(threads)
        pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), &places[omp_get_thread_num()]);
        cpu_set_t cores;
        CPU_ZERO(&cores);
        for (cpu_set_t& place : places) CPU_OR(&cores, &cores, &place);
        // Workers start with every signal blocked, so that the stop signals reach the
        // thread that runs the program.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        for (int i = 1; i < threads; ++i) g_pool->threads.emplace_back(worker, g_pool, cores);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        static const bool stop_at_exit = std::atexit(stop_pool) == 0;
        (void)stop_at_exit;
    }
    work_pool& p = *g_pool;
    uint32_t number;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        number = p.job_number + 1;
        p.job = &job;
        p.units = units;
        p.remaining.store(units);
        p.next.store(uint64_t(number) << 32);
        p.job_number.store(number, std::memory_order_release);
        wake = p.sleepers > 0;
    }
    if (wake) p.start.notify_all();
    run_units(p, number, units, job);
    const auto done = [&] { return p.remaining.load() == 0; };
    if (spin_until(done)) return;
    std::unique_lock<std::mutex> guard(p.lock);
    p.finished.wait(guard, done);
}
