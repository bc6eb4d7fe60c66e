// CPU launchers: the kernel bodies in loops over blocks and threads. Large grids
// are spread over the cores by the work pool; small ones run on the calling thread,
// where waking the pool would cost more than the work. Blocks are kept whole,
// since norm1 carries cross the borders between them.
#include "engine/kernels/kernels.h"

#include <cstring>
#include <vector>

#include "engine/call_checks.h"
#include "engine/device/device_cpu_limits.h"
#include "engine/device/work_pool.h"
#include "engine/kernels/norm_kernels.h"
#include "engine/kernels/pointwise_kernels.h"
#include "engine/kernels/weight_kernels.h"

double g_ttp_inc[2];
int32_t g_qn[2];

namespace {

// Kernel threads (each 2 to 4 doubles) below which a launch stays on one core.
constexpr long parallel_threshold = 1L << 14;

weight_constants current_constants()
{
    return {{g_ttp_inc[0], g_ttp_inc[1]}, g_qn[0]};
}

template <class Body>
void for_each_thread(int blocks, int threads, Body body)
{
    DEVICE_CHECK(cpu_launch_result(blocks, 1, threads));
    work_pool_for(long(blocks) * threads, parallel_threshold, [&](long k) { body(int(k)); });
}

// Errors are never negative or NaN, so their bit patterns order like the values.
inline int32_t float_bits(float e)
{
    int32_t bits;
    std::memcpy(&bits, &e, sizeof bits);
    return bits;
}

inline float float_of_bits(int32_t bits)
{
    float e;
    std::memcpy(&e, &bits, sizeof e);
    return e;
}

// One block's registers and carry slots.
template <class C>
struct norm1_block_scratch {
    std::vector<norm1_registers<C>> registers;
    std::vector<C> slot;
    explicit norm1_block_scratch(int T) : registers(T), slot(T + 1) {}
};

// Calls phase(t) for t = 0 … T − 1 (T ≥ 2), the first two and the last thread
// apart, so that the conditions on t inside the phases are known in the loop
// between and it vectorizes.
template <class Phase>
inline void for_block_threads(int T, Phase phase)
{
    phase(0);
    phase(1);
    for (int t = 2; t < T - 1; ++t) phase(t);
    if (T > 2) phase(T - 1);
}

// One block in the device's order: each phase for every thread of the block
// before the next phase starts, as the barriers order them on the GPU. The error
// slot is raised once with the block's largest error above the threshold, which
// leaves it as the threads' raises would. With fast rounding the block returns
// false, having written nothing but its scratch, when a value is beyond its reach.
template <class C, bool times3, bool measure, bool save, bool fast>
bool norm1_block(int block, int blocks, int T, const norm1_args<C>& args, norm1_block_scratch<C>& scratch)
{
    norm1_registers<C>* __restrict r = scratch.registers.data();
    C* __restrict slot = scratch.slot.data();
    int64_t out_of_range = 0;  // an integer, not a bool, so that its reduction vectorizes
    int32_t worst = 0;  // the largest error's bit pattern: an integer maximum vectorizes, a float one does not
    const double* weights = args.weights;
    const weight_constants wc = args.wc;
    // The pair of thread t, worked out again in each phase: cheaper here than keeping it.
    auto pair = [=](int t) { return norm1_pair_at(weights, 2 * (block * T + t), wc); };
    for (int t = 0; t < T; ++t) {
        const float e = norm1_round_phase<C, times3, fast>(block, t, T, args, pair(t), r[t], slot, &out_of_range);
        const int32_t bits = float_bits(e);
        worst = bits > worst ? bits : worst;
    }
    if (fast && out_of_range != 0) return false;
    if (measure) norm1_record_error(args, float_of_bits(worst));
    for_block_threads(T, [&](int t) { norm1_carry_phase<C>(block, blocks, t, T, args, pair(t), r[t], slot); });
    for_block_threads(T, [&](int t) { norm1_write_phase<C, save>(block, t, T, args, pair(t), r[t], slot); });
    return true;
}

template <class C, bool times3, bool measure, bool save>
void run_norm1(int blocks, int T, const norm1_args<C>& args)
{
    DEVICE_CHECK(cpu_launch_result(blocks, 1, T));
    work_pool_ranges(blocks, (parallel_threshold + T - 1) / T, [&](long begin, long end) {
        norm1_block_scratch<C> scratch(T);
        for (int block = int(begin); block < int(end); ++block)
            if (!norm1_block<C, times3, measure, save, true>(block, blocks, T, args, scratch))
                norm1_block<C, times3, measure, save, false>(block, blocks, T, args, scratch);
    });
}

template <class C, bool save>
void run_norm2(int blocks, int threads, double* data, int32_t* digits, int n, int T, const C* pairs,
               const C* carries, const double* block_weights, const double* weights)
{
    const weight_constants wc = current_constants();
    for_each_thread(blocks, threads, [=](int j) {
        norm2_kernel<C, save>(j, data, digits, n, T, pairs, carries, block_weights, weights, wc);
    });
}

}  // namespace

void launch_apply_weights_kernel(int blocks, int threads, double* out, const int* digits, const double* weights)
{
    const weight_constants wc = current_constants();
    for_each_thread(blocks, threads, [=](int k) { apply_weights_kernel(k, out, digits, weights, wc); });
}

void launch_copy_kernel(int blocks, int threads, double* destination, const double* source)
{
    for_each_thread(blocks, threads, [=](int k) { copy_kernel(k, destination, source); });
}

void launch_square_kernel(int blocks, int threads, int n, double* data, const double* twiddle)
{
    for_each_thread(blocks, threads, [=](int j) { square_kernel(j, n, data, twiddle); });
}

void launch_norm1a_kernel(int blocks, int threads, bool save, bool no_error, double* data, int32_t* pairs,
                          int32_t* digits, const double* weights, int32_t* carries, float* err, float threshold)
{
    const norm1_args<int32_t> args = {data, pairs, digits, weights, carries, err, threshold, current_constants()};
    if (no_error)
        save ? run_norm1<int32_t, false, false, true>(blocks, threads, args)
             : run_norm1<int32_t, false, false, false>(blocks, threads, args);
    else
        save ? run_norm1<int32_t, false, true, true>(blocks, threads, args)
             : run_norm1<int32_t, false, true, false>(blocks, threads, args);
}

void launch_norm1b_kernel(int blocks, int threads, bool save, bool times3, double* data, int64_t* pairs,
                          int32_t* digits, const double* weights, int64_t* carries, float* err, float threshold)
{
    const norm1_args<int64_t> args = {data, pairs, digits, weights, carries, err, threshold, current_constants()};
    if (times3)
        save ? run_norm1<int64_t, true, true, true>(blocks, threads, args)
             : run_norm1<int64_t, true, true, false>(blocks, threads, args);
    else
        save ? run_norm1<int64_t, false, true, true>(blocks, threads, args)
             : run_norm1<int64_t, false, true, false>(blocks, threads, args);
}

void launch_norm2a_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int32_t* pairs, const int32_t* carries, const double* block_weights,
                          const double* weights)
{
    save ? run_norm2<int32_t, true>(blocks, threads, data, digits, n, T, pairs, carries, block_weights, weights)
         : run_norm2<int32_t, false>(blocks, threads, data, digits, n, T, pairs, carries, block_weights, weights);
}

void launch_norm2b_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int64_t* pairs, const int64_t* carries, const double* block_weights,
                          const double* weights)
{
    save ? run_norm2<int64_t, true>(blocks, threads, data, digits, n, T, pairs, carries, block_weights, weights)
         : run_norm2<int64_t, false>(blocks, threads, data, digits, n, T, pairs, carries, block_weights, weights);
}

void launch_pre_mul_kernel(int blocks, int threads, int n, double* buffer, const double* twiddle)
{
    for_each_thread(blocks, threads, [=](int j) { pre_mul_kernel(j, n, buffer, twiddle); });
}

void launch_mult2_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n)
{
    for_each_thread(blocks, threads, [=](int j) { mult2_kernel(j, out, a, b, twiddle, n); });
}

void launch_mult3_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n)
{
    for_each_thread(blocks, threads, [=](int j) { mult3_kernel(j, out, a, b, twiddle, n); });
}

void launch_square1_kernel(int blocks, int threads, int n, double* out, const double* a, const double* twiddle)
{
    for_each_thread(blocks, threads, [=](int j) { square1_kernel(j, n, out, a, twiddle); });
}

void launch_sub_mul_kernel(int blocks, int threads, double* out, const double* a, const double* b, const double* c,
                           const double* twiddle, int n)
{
    for_each_thread(blocks, threads, [=](int j) { sub_mul_kernel(j, out, a, b, c, twiddle, n); });
}

int upload_weight_constants(const double ttp_inc[2], const int32_t qn[2])
{
    std::memcpy(g_ttp_inc, ttp_inc, sizeof g_ttp_inc);
    std::memcpy(g_qn, qn, sizeof g_qn);
    return 0;
}

int read_weight_constants(double ttp_inc[2], int32_t qn[2])
{
    std::memcpy(ttp_inc, g_ttp_inc, sizeof g_ttp_inc);
    std::memcpy(qn, g_qn, sizeof g_qn);
    return 0;
}
