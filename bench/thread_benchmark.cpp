#include "bench/thread_benchmark.h"

#include <cfloat>
#include <chrono>
#include <cstdio>

#include "bench/bench_device.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "bench/fft_benchmark.h"
#include "bench/host_thread_choice.h"
#include "engine/thread_settings.h"

namespace {

constexpr int norm1_sizes = 5;
constexpr int most_launches_per_repetition = 100;
// A repetition of launch sequences lasts about this long: 100 sequences of a long
// length on a CPU would take seconds, and the first run of a length waits for all of them.
constexpr float repetition_ms = 20.0f;

// Adds the mean time of one launch sequence of each of `passes` timed repetitions to
// *sum. Two repetitions run untimed first: the first, of one sequence, warms the caches
// and sets how many sequences a repetition runs; the second warms with that count.
template <typename Sequence>
void measure(float* sum, const bench_events& events, int passes, Sequence sequence)
{
    const float once = time_per_sequence(events, 1, sequence);
    int launches = most_launches_per_repetition;
    if (once * launches > repetition_ms) launches = once > repetition_ms ? 1 : static_cast<int>(repetition_ms / once);
    for (int repetition = 0; repetition < 1 + passes && !g_quitting; ++repetition) {
        const float ms = time_per_sequence(events, launches, sequence);
        if (repetition >= 1) *sum += ms;
    }
}

// True when blocks of `threads` threads cover exactly `work` threads within the grid limit.
bool grid_fits(int work, int threads)
{
    return work % threads == 0 && work / threads <= g_device_props.maxGridSize[0];
}

// The index of the fastest pointwise block size: the first with the smallest positive
// sum, the first of the range when only one is tried or none was timed.
int time_square_kernel(int k, int passes, const bench_events& events)
{
    const bench_size_range range = g_thread_search.mult;
    if (range.first == range.last) return range.first;
    const int n = 1024 * k;
    transform_state& t = g_transform;
    float sums[6] = {};
    for (int im = range.first; im <= range.last && !g_quitting; ++im) {
        const int b = bench_thread_counts[im];
        // A block size that does not tile the n/4 pointwise threads would time less than
        // the whole work and could never be used.
        if (!grid_fits(n / 4, b)) continue;
        measure(&sums[im], events, passes, [&] { launch_square_kernel(n / (4 * b), b, n, t.d_data, t.d_twiddle); });
        if (g_quitting) break;
        std::printf("fft size = %dK, square time = %2.4f msec, threads %d\n", k, sums[im] / passes, b);
    }
    int best = range.first;
    for (int im = range.first; im <= range.last; ++im)
        if (sums[im] > 0 && (sums[best] <= 0 || sums[im] < sums[best])) best = im;
    if (!g_quitting)
        std::printf("\nBest square time for fft = %dK, time: %2.4f, t = %d\n\n", k, sums[best] / passes,
                    bench_thread_counts[best]);
    return best;
}

void time_norm_kernels(float* sums, int k, int passes, int best_square, const bench_events& events)
{
    const int n = 1024 * k;
    transform_state& t = g_transform;
    const bench_size_range range = g_thread_search.norm2;
    for (int i1 = 0; i1 < norm1_sizes && !g_quitting; ++i1) {
        const int o = bench_thread_counts[i1];
        if (!grid_fits(n / 2, o)) continue;
        const int norm1_blocks = n / (2 * o);
        for (int i2 = range.first; i2 <= range.last && !g_quitting; ++i2) {
            const int b2 = bench_thread_counts[i2];
            float* sum = &sums[36 * i1 + 6 * best_square + i2];
            measure(sum, events, passes, [&] {
                launch_norm1a_kernel(norm1_blocks, o, false, true, t.d_data, t.d_pairs32, nullptr, t.d_weights,
                                     t.d_carry32, t.d_err, 0.5f);
                launch_norm2a_kernel((norm1_blocks + b2 - 1) / b2, b2, false, t.d_data, nullptr, n, o, t.d_pairs32,
                                     t.d_carry32, t.d_block_weights, t.d_weights);
            });
            if (g_quitting) break;
            std::printf("fft size = %dK, ave time = %2.4f msec, Norm1 threads %d, Norm2 threads %d\n", k, *sum / passes,
                        o, b2);
            std::fflush(nullptr);
        }
    }
}

}  // namespace

thread_choice pick_thread_combination(const float sums[bench_combination_count])
{
    thread_choice best = {0, 0, FLT_MAX};
    for (int i = 0; i < bench_combination_count; ++i)
        if (sums[i] > 0 && sums[i] < best.sum) best = {i / 36, i % 6, sums[i]};
    return best;
}

namespace {

void append_thread_line(int k, const thread_settings& s, float ms)
{
    char file_name[device_file_name_size];
    device_file_name(file_name, sizeof file_name, g_device_props.name, "_threads.txt");
    FILE* file = std::fopen(file_name, "a");
    if (!file) {
        std::printf("Can't open %s\n", file_name);
        return;
    }
    // The host thread count follows the time, where readers that know only the block
    // sizes ignore it.
    if (s.host_threads > 0)
        std::fprintf(file, "%5d %4d %4d %4d %8.4f %4d\n", k, s.norm1, s.mult, s.norm2, ms, s.host_threads);
    else
        std::fprintf(file, "%5d %4d %4d %4d %8.4f\n", k, s.norm1, s.mult, s.norm2, ms);
    std::fclose(file);
}

// The host thread count for length n, with the block sizes in force fitted to n: the
// CPU squaring uses none of them. A count the user gave is timed but not written: the
// line names only counts the table chose, which later runs without a given count use.
bool time_host_threads(int k)
{
    const int n = 1024 * k;
    float ms = 0;
    const int threads = measure_host_threads(n, &ms);
    if (g_quitting || threads == 0) {
        std::printf("Thread benchmark for fft %dK stopped, nothing saved.\n", k);
        std::fflush(nullptr);
        return false;
    }
    std::printf("\nBest time for fft = %dK, time: %2.4f, %d CPU threads\n", k, ms, threads);
    thread_settings s = fit_block_sizes(thread_settings_in_force(), n);
    s.host_threads = host_threads_chosen(n) ? threads : 0;
    append_thread_line(k, s, ms);
    return true;
}

}  // namespace

int measure_host_threads(int n, float* ms)
{
    bench_allocate(n);
    bench_set_length(n);
    const bench_events events = bench_create_events();
    const int threads = fastest_host_threads(n, events, ms);
    bench_free();
    bench_destroy_events(events);
    return threads;
}

bool thread_benchmark(int length_in_k, int passes, int)
{
    const int k = length_in_k;
    std::printf("CUDA bench, testing various thread sizes for fft %dK, doing %d passes.\n", k, passes);
    std::fflush(nullptr);
    if (k < 1 || k > max_bench_length_k || passes < 1) {
        std::fprintf(stderr, "Cannot benchmark fft %dK with %d passes.\n", k, passes);
        return true;
    }
    if (block_sizes_unused(1024 * k)) return time_host_threads(k);
    bench_allocate(1024 * k);
    bench_set_length(1024 * k);
    const bench_events events = bench_create_events();
    const int best_square = time_square_kernel(k, passes, events);
    float sums[bench_combination_count] = {};
    time_norm_kernels(sums, k, passes, best_square, events);
    bench_free();
    bench_destroy_events(events);
    // Timings cut short say nothing about the block sizes.
    if (g_quitting) {
        std::printf("Thread benchmark for fft %dK stopped, nothing saved.\n", k);
        std::fflush(nullptr);
        return false;
    }

    float total = 0;
    int measured = 0;
    for (float x : sums)
        if (x > 0) {
            total += x;
            ++measured;
        }
    const float average = total / measured;
    // Every launch is checked, so every timing taken is a real one: however far below the
    // average, the fastest is kept (slow block sizes raise the average, not the fastest).
    std::printf("\nAverage time for fft= %dK, all threads variations %3.4f msec, threshold value for valid timings set "
                "to %1.4f of this, %3.4f msec\n",
                k, average / passes, 0.0, 0.0);
    const thread_choice best = pick_thread_combination(sums);
    const int t1 = bench_thread_counts[best.norm1_index], t2 = bench_thread_counts[best_square],
              t3 = bench_thread_counts[best.norm2_index];
    std::printf("\nBest time for fft = %dK, time: %2.4f, t1 = %d, t2 = %d, t3 = %d\n", k, best.sum / passes, t1, t2, t3);

    append_thread_line(k, {t1, t2, t3, 0}, best.sum / passes);
    return true;
}

namespace {

// The length whose host thread count is in force and the time its line recorded for a
// step at that count: what a run's steps are held against.
struct recorded_step {
    int n;
    int threads;
    float ms;
};
recorded_step g_recorded_step = {0, 0, 0};
// The length whose count the next settling measures again (0 for none), with the
// time of the run's steps that called for it.
recorded_step g_measure_again = {0, 0, 0};
// A measurement again costs about a second and a set-up of the engine: at most one in
// this many seconds, so that a load that keeps coming and going costs little.
constexpr double measure_again_spacing_s = 600;

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool host_step_departs(int n, double observed_ms)
{
    static double last_again_s = 0;
    static bool measured_again = false;
    if (!host_threads_chosen(n) || g_recorded_step.n != n) return false;
    if (!step_time_departs(observed_ms, g_recorded_step.ms)) return false;
    const double now = seconds_now();
    if (measured_again && now - last_again_s < measure_again_spacing_s) return false;
    measured_again = true;
    last_again_s = now;
    g_measure_again = {n, g_recorded_step.threads, static_cast<float>(observed_ms)};
    return true;
}

bool settle_thread_settings(int n, int device_number)
{
    // No length was found for the exponent; the geometry check refuses it.
    if (n <= 0) return true;
    thread_settings entry = {};
    thread_lookup found = read_thread_entry(n, g_device_props.name, &entry);
    // A line of an earlier version names no thread count: its block sizes stay, and the
    // benchmark adds the count.
    if (found == threads_found && host_threads_chosen(n) && entry.host_threads == 0) {
        set_thread_settings_in_force(entry);
        found = threads_no_entry;
    }
    if (found == threads_no_file) {
        char file_name[device_file_name_size];
        device_file_name(file_name, sizeof file_name, g_device_props.name, "_threads.txt");
        std::printf("No %s file found. Running benchmark.\n", file_name);
    } else if (found == threads_no_entry) {
        std::printf("No entry for fft = %dk found. Running benchmark.\n", n / 1024);
    }
    const bool again = found == threads_found && g_measure_again.n == n && host_threads_chosen(n);
    if (again)
        std::printf("Steps took %.4f ms at fft = %dK on %d CPU threads, %.4f ms when measured: measuring the thread "
                    "count again.\n",
                    g_measure_again.ms, n / 1024, g_measure_again.threads, entry.ms);
    g_measure_again = {0, 0, 0};
    bool finished = true;
    if (found != threads_found || again) {
        finished = thread_benchmark(n / 1024, 15, device_number);
        std::fflush(nullptr);
    }
    // The entry the benchmark has just written, or the sizes in force when it wrote none:
    // either fitted to n, so that no length is refused for sizes chosen for another.
    const thread_settings used = block_sizes_for(n, thread_settings_in_force(), g_device_props.name);
    set_thread_settings_in_force(used);
    const int host_threads = host_threads_chosen(n) ? use_host_threads(used.host_threads) : 0;
    // Only a line that names the count in force tells what its steps should take.
    g_recorded_step = {host_threads > 0 && used.host_threads > 0 ? n : 0, host_threads, used.ms};
    if (!finished) return false;
    std::printf("Using threads: norm1 %d, mult %d, norm2 %d.\n", g_norm1_threads, g_mult_threads, g_norm2_threads);
    if (host_threads > 0) std::printf("Using %d CPU threads.\n", host_threads);
    return true;
}
