/*
 * Times one squaring step for each suitable length of a range and reduces the times to the lengths
 * worth using. fft_benchmark walks the range upwards, skips what is_bench_length refuses and adds
 * the mean step time of each pass to times[k - start_k]. keep_fast_lengths then zeroes the slow
 * entries in place; as an untimed length is 0 as well, write_fft_table has only to print the
 * positive ones. A stop request seen before the table is written leaves the FFT file as it was.
 */
#include "bench/fft_benchmark.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_device.h"
#include "bench/thread_benchmark.h"
#include "common/primality.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/thread_settings.h"

// TORVEL_CONTACT, where users send the FFT files their devices produced, is a build
// setting (cmake -DTORVEL_CONTACT=...).

namespace {

constexpr int iterations_per_pass = 50;
// Fixed block sizes of the timed squaring step, independent of the settings.
constexpr int square_threads = 128;
constexpr int norm1_threads = 256;
constexpr int norm2_threads = 128;

// One squaring step of length n on d_data, as a stage 1 iteration runs it: the CPU
// backend's own squaring where it takes the length (no FFT plan then), else the
// shared kernels.
void squaring_step(fft_plan plan, int n)
{
    if (!plan) {
        cpu_square_step(n, 0.5f, false, false);
        return;
    }
    transform_state& t = g_transform;
    // n is a multiple of 1024, so this division by 512 and the one by 4 * 128 for the pointwise
    // squaring are exact: n = 1024 gives 2 blocks in each.
    const int norm1_blocks = n / (2 * norm1_threads);
    FFT_CHECK(fft_execute(plan, t.d_data, t.d_data));
    launch_square_kernel(n / (4 * square_threads), square_threads, n, t.d_data, t.d_twiddle);
    FFT_CHECK(fft_execute(plan, t.d_data, t.d_data));
    launch_norm1a_kernel(norm1_blocks, norm1_threads, false, false, t.d_data, t.d_pairs32, nullptr, t.d_weights,
                         t.d_carry32, t.d_err, 0.5f);
    // Rounded up so that a partly filled last block still covers the remaining norm1 blocks: at
    // 300K there are 600 of them, which take 5 blocks of 128, not 4.
    launch_norm2a_kernel((norm1_blocks + norm2_threads - 1) / norm2_threads, norm2_threads, false, t.d_data, nullptr, n,
                         norm1_threads, t.d_pairs32, t.d_carry32, t.d_block_weights, t.d_weights);
}

void write_fft_table(FILE* out, const float* times, int start_k, int end_k, int passes)
{
    const device_properties& d = g_device_props;
    std::fprintf(out, "Device              %s\n", d.name);
    std::fprintf(out, "Compatibility       %d.%d\n", d.major, d.minor);
    // The device properties give both clocks in kHz.
    std::fprintf(out, "clockRate (MHz)     %d\n", d.clockRate / 1000);
    std::fprintf(out, "memClockRate (MHz)  %d\n", d.memoryClockRate / 1000);
    std::fprintf(out, "\n  fft    max exp  ms/iter\n");
    for (int k = start_k; k <= end_k; ++k)
        if (times[k - start_k] > 0)
            std::fprintf(out, "%5d %10d %8.4f\n", k, max_exponent_for_length(k), times[k - start_k] / passes);
}

}  // namespace

bool is_bench_length(int length_in_k)
{
    // Zero is divisible by every prime and stays zero, so without this test the division loop
    // would never end.
    if (length_in_k < 1) return false;
    // Exponents of 2, 3, 5 and 7 in K; what remains must be 1.
    const int primes[4] = {2, 3, 5, 7};
    int exponents[4] = {};
    int rest = length_in_k;
    for (int i = 0; i < 4; ++i)
        for (; rest % primes[i] == 0; rest /= primes[i]) ++exponents[i];
    // At least one factor 2 is required and at most three of the four primes may occur: 6 passes,
    // while 15 (odd), 22 (leaves 11) and 210 = 2*3*5*7 are refused.
    const bool all_four = exponents[0] && exponents[1] && exponents[2] && exponents[3];
    return rest == 1 && exponents[0] >= 1 && !all_four;
}

int max_exponent_for_length(int length_in_k)
{
    // About 22367 * K^0.978 bits fit K*1024 digits at an acceptable round-off error;
    // 1% below that leaves a margin.
    const double bound = std::floor(std::exp(0.9784876919 * std::log(static_cast<double>(length_in_k))) *
                                    22366.92473079 / 1.01);
    // The bound passes the int range well before K reaches 2^20, and converting such a double to
    // int is undefined. INT_MAX is itself prime, so the clamped value is returned as it is.
    int m = bound < INT_MAX ? static_cast<int>(bound) : INT_MAX;
    // From an odd start the search can step by 2 and meet only odd candidates. For K = 1 it starts
    // at 22145 and ends at the prime 22133.
    if (m % 2 == 0) --m;
    while (!is_prime(static_cast<uint32_t>(m))) m -= 2;
    return m;
}

void keep_fast_lengths(float* times, int start_k, int end_k, int passes)
{
    // The first length is left out of the average throughput.
    long long total_length = 0;
    float total_time = 0;
    for (int k = start_k + 1; k <= end_k; ++k)
        if (times[k - start_k] > 0) {
            total_length += k;
            total_time += times[k - start_k] / passes;
        }
    // Throughput in K per ms. If no length after the first was timed this is 0/0, a NaN; the
    // comparison with 5 below is then false and drops nothing.
    const float total_average = total_length / total_time;
    std::printf("totalavg: %4.4f\ttotallen: %lld\ttotaltime: %5.4f\n\n", total_average, total_length, total_time);

    // The smallest sum kept so far. Walking from the longest length down makes one comparison
    // enough: sums of 3, 2 and 5 for 4K, 6K and 8K keep 8K and 6K, but drop 4K because the longer
    // 6K is faster. A length dropped as invalid does not lower it.
    float fastest_longer = FLT_MAX;
    for (int k = end_k; k >= start_k && !g_quitting; --k) {
        float& t = times[k - start_k];
        // Written as a negation so that a NaN is cleared too.
        if (!(t > 0)) {
            t = 0;
        } else if (std::fabs((k / (t / passes)) / total_average) >= 5) {
            std::printf("Invalid timings for fft length %dK, removing from results\n", k);
            t = 0;
        } else if (t < fastest_longer) {
            fastest_longer = t;
        } else {
            t = 0;
        }
    }
}

void fft_benchmark(int start_k, int end_k, int passes, int device_number)
{
    // A single length has nothing to be compared with, so its block sizes or host threads are
    // timed instead.
    if (start_k == end_k) {
        thread_benchmark(end_k, passes, device_number);
        return;
    }
    std::printf("CUDA bench, testing reasonable fft sizes %dK to %dK, doing %d passes.\n", start_k, end_k, passes);
    // A reversed range gives 0: nothing is allocated or timed, and the table comes out with its
    // heading alone.
    const int span = start_k <= end_k ? end_k - start_k + 1 : 0;
    if (passes < 1 || (span > 0 && (start_k < 1 || end_k > max_bench_length_k))) {
        std::fprintf(stderr, "Cannot benchmark fft lengths %dK to %dK with %d passes: lengths run from 1K to %dK.\n",
                     start_k, end_k, passes, max_bench_length_k);
        return;
    }
    std::vector<float> times(span), maxima(span);
    if (span > 0) {
        // One allocation for the longest length serves the shorter ones too. The limit checked
        // above keeps 1024 * end_k within 2^30, so it fits an int.
        bench_allocate(1024 * end_k);
        const bench_events events = bench_create_events();
        for (int k = start_k; k <= end_k && !g_quitting; ++k) {
            if (!is_bench_length(k)) continue;
            const int n = 1024 * k;
            bench_set_length(n);
            fft_plan plan = nullptr;
            // The null plan is what tells squaring_step to take the CPU path. The n doubles are
            // transformed as n/2 complex values, hence the plan's length.
            if (!(g_use_cpu_square && cpu_square_covers(n))) FFT_CHECK(fft_plan_create(&plan, n / 2));
            // An untimed step first: the CPU squaring builds its tables on its first step.
            squaring_step(plan, n);
            for (int pass = 1; pass <= passes && !g_quitting; ++pass) {
                // Each pass yields the mean of 50 steps, so the maximum kept below is that of the
                // pass means, not of a single step.
                const float t = time_per_sequence(events, iterations_per_pass, [&] { squaring_step(plan, n); });
                times[k - start_k] += t;
                if (t > maxima[k - start_k]) maxima[k - start_k] = t;
            }
            if (plan) FFT_CHECK(fft_plan_destroy(plan));
            const float average = times[k - start_k] / passes;
            std::printf("fft size = %dK, ave time = %2.4f msec, max-ave = %0.5f\n", k, average,
                        maxima[k - start_k] - average);
            std::fflush(nullptr);
        }
        bench_free();
        bench_destroy_events(events);
    }

    keep_fast_lengths(times.data(), start_k, end_k, passes);
    // Timings cut short must not replace a complete table: opening the file for writing would
    // empty it.
    if (g_quitting) return;

    char file_name[device_file_name_size];
    device_file_name(file_name, sizeof file_name, g_device_props.name, "_fft.txt");
    FILE* file = std::fopen(file_name, "w");
    if (file) {
        write_fft_table(file, times.data(), start_k, end_k, passes);
        std::fclose(file);
        std::printf("Optimal fft lengths saved in %s.\n", file_name);
        std::printf("Please e-mail a copy of %s to %s.\n", file_name, TORVEL_CONTACT);
    } else {
        // Without a file the results would be lost after a long run, so the same table goes to the
        // console.
        std::printf("Cannot open %s.\n", file_name);
        write_fft_table(stdout, times.data(), start_k, end_k, passes);
    }
    std::fflush(nullptr);
}
