// CPU launchers: the kernel bodies in loops over blocks and threads. Large grids
// are spread over the cores with OpenMP; small ones run on the calling thread,
// where starting a team would cost more than the work. Blocks are kept whole,
// since norm1 carries cross the borders between them.
#include "engine/kernels/kernels.h"

#include <cstring>
#include <vector>

#include "engine/call_checks.h"
#include "engine/device/device_cpu_limits.h"

#include "engine/kernels/norm_kernels.h"
#include "engine/kernels/pointwise_kernels.h"
#include "engine/kernels/weight_kernels.h"

double g_ttp_inc[2];
int32_t g_qn[2];

namespace {

// Kernel threads (each 2 to 4 doubles) below which a launch stays on one core.
// Teams are always whole: libgomp wakes parked threads slowly when the team size
// changes between regions, and the transforms use the whole team.
constexpr long parallel_threshold = 1L << 14;

weight_constants current_constants()
{
    return {{g_ttp_inc[0], g_ttp_inc[1]}, g_qn[0]};
}

template <class Body>
void for_each_thread(int blocks, int threads, Body body)
{
    DEVICE_CHECK(cpu_launch_result(blocks, 1, threads));
    const long total = long(blocks) * threads;
#pragma omp parallel for schedule(static) if (total >= parallel_threshold)
    for (long k = 0; k < total; ++k) body(int(k));
}

// Rounding for the norm1 loops. For |x| < 2^51, x + 1.5·2^52 lies in [2^52, 2^53),
// where the doubles are the integers, so the addition itself rounds x to nearest,
// ties to even (1.5·2^52 is even), and the sum's bit pattern is that of 1.5·2^52 plus
// the integer. Unlike a conversion to int64, which has no vector form below AVX-512,
// this vectorizes. Returns the rounded value as a double, the integer in *rounded.
constexpr double round_shift = 6755399441055744.0;
constexpr double round_limit = 2251799813685248.0;

inline double round_small(double x, int64_t* rounded)
{
    const double shifted = x + round_shift;
    int64_t shifted_bits, shift_bits;
    std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
    std::memcpy(&shift_bits, &round_shift, sizeof shift_bits);
    *rounded = shifted_bits - shift_bits;
    return shifted - round_shift;
}

inline int32_t float_bits(float e)
{
    int32_t bits;
    std::memcpy(&bits, &e, sizeof bits);
    return bits;
}

// One block's register file, one array per field, and its carry slots.
template <class C>
struct norm1_block_scratch {
    std::vector<int64_t> x0, x1;
    std::vector<C> u0, d1, slot;
    explicit norm1_block_scratch(int T) : x0(T), x1(T), u0(T), d1(T), slot(T + 1) {}
};

// The GPU's order of work, thread after thread: every value a phase reads from the
// slots was written by the same or a lower thread (carries only move up), so the
// three phases of thread 0, then those of thread 1, and so on, read what the
// barriers guarantee.
template <class C, bool times3, bool measure, bool save>
void norm1_block_in_turn(int block, int blocks, int T, const norm1_args<C>& args, C* slot)
{
    for (int t = 0; t < T; ++t) {
        norm1_registers<C> r;
        norm1_round_phase<C, times3, measure>(block, t, T, args, r, slot);
        norm1_carry_phase<C>(t, r, slot);
        norm1_write_phase<C, save>(block, blocks, t, T, args, r, slot);
    }
}

// One block, each phase as one loop over all its threads, which the compiler
// vectorizes. The error slot is raised once per block with the block's largest
// error above the threshold, which leaves it as the threads' raises would. Returns
// false, having written nothing, when a value is too large for round_small.
template <class C, bool times3, bool measure, bool save>
bool norm1_block_by_phase(int block, int blocks, int T, const norm1_args<C>& args, norm1_block_scratch<C>& scratch)
{
    const int first = 2 * block * T;
    const double* __restrict data = args.data + first;
    const double* __restrict weights = args.weights + first;
    const weight_constants wc = args.wc;
    const float threshold = args.threshold;
    int64_t* __restrict x0s = scratch.x0.data();
    int64_t* __restrict x1s = scratch.x1.data();
    C* __restrict u0s = scratch.u0.data();
    C* __restrict d1s = scratch.d1.data();
    C* __restrict slot = scratch.slot.data();
    int64_t large = 0;  // an integer, not a bool, so that its reduction vectorizes
    int32_t worst = -1;
    slot[0] = 0;
    for (int t = 0; t < T; ++t) {
        const norm1_pair p = norm1_pair_at(weights, 2 * t, wc);
        const double x0 = data[2 * t] * p.v0;
        const double x1 = data[2 * t + 1] * p.v1;
        large |= (absolute(x0) < round_limit ? 0 : 1) | (absolute(x1) < round_limit ? 0 : 1);
        int64_t r0, r1;
        const double f0 = round_small(x0, &r0);
        const double f1 = round_small(x1, &r1);
        if (measure) {
            const float e = norm1_error(x0, f0, x1, f1);
            const int32_t raise = e > threshold ? float_bits(e) : -1;
            worst = raise > worst ? raise : worst;
        }
        slot[t + 1] = norm1_high_part<C, times3>(r0, r1, p.b1);
        x0s[t] = r0;
        x1s[t] = r1;
    }
    if (large != 0) return false;
    if (worst >= 0) {
        float e;
        std::memcpy(&e, &worst, sizeof e);
        atomic_raise_error(args.err, e);
    }
    for (int t = 0; t < T; ++t) {
        const norm1_pair p = norm1_pair_at(weights, 2 * t, wc);
        slot[t] = norm1_pair_carry<C>(x0s[t], x1s[t], p.b0, p.b1, slot[t], u0s[t], d1s[t]);
    }
    norm1_block_carry<C>(block, blocks, T, args, slot);
    C d0, d1 = d1s[0];
    norm1_balance_even<C>(u0s[0], norm1_pair_at(weights, 0, wc).b0, d0, d1);
    args.pairs[2 * block] = d0;
    args.pairs[2 * block + 1] = d1;
    for (int t = 1; t < T; ++t) {
        const norm1_pair p = norm1_pair_at(weights, 2 * t, wc);
        d1 = d1s[t];
        norm1_balance_even<C>(u0s[t], p.b0, d0, d1);
        norm1_store<C, save>(args, first + 2 * t, wrap<C>(int64_t(d0) + slot[t - 1]), d1, p);
    }
    return true;
}

template <class C, bool times3, bool measure, bool save>
void run_norm1(int blocks, int T, const norm1_args<C>& args)
{
    DEVICE_CHECK(cpu_launch_result(blocks, 1, T));
#pragma omp parallel if (long(blocks) * T >= parallel_threshold)
    {
        norm1_block_scratch<C> scratch(T);
#pragma omp for schedule(static)
        for (int block = 0; block < blocks; ++block)
            if (!norm1_block_by_phase<C, times3, measure, save>(block, blocks, T, args, scratch))
                norm1_block_in_turn<C, times3, measure, save>(block, blocks, T, args, scratch.slot.data());
    }
}

template <class C, bool save>
void run_norm2(int blocks, int threads, double* data, int32_t* digits, int n, int T, const C* pairs,
               const C* carries, const double* block_weights)
{
    const weight_constants wc = current_constants();
    for_each_thread(blocks, threads, [=](int j) {
        norm2_kernel<C, save>(j, data, digits, n, T, pairs, carries, block_weights, wc);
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

void launch_norm1b_kernel(int blocks, int threads, bool save, double* data, int64_t* pairs, int32_t* digits,
                          const double* weights, int64_t* carries, float* err, float threshold)
{
    const norm1_args<int64_t> args = {data, pairs, digits, weights, carries, err, threshold, current_constants()};
    save ? run_norm1<int64_t, true, true, true>(blocks, threads, args)
         : run_norm1<int64_t, true, true, false>(blocks, threads, args);
}

void launch_norm2a_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int32_t* pairs, const int32_t* carries, const double* block_weights)
{
    save ? run_norm2<int32_t, true>(blocks, threads, data, digits, n, T, pairs, carries, block_weights)
         : run_norm2<int32_t, false>(blocks, threads, data, digits, n, T, pairs, carries, block_weights);
}

void launch_norm2b_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int64_t* pairs, const int64_t* carries, const double* block_weights)
{
    save ? run_norm2<int64_t, true>(blocks, threads, data, digits, n, T, pairs, carries, block_weights)
         : run_norm2<int64_t, false>(blocks, threads, data, digits, n, T, pairs, carries, block_weights);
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
