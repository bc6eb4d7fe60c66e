// Stage 2's products: the CPU squaring's spectra where it covers the length, else the
// shared path's transforms, pointwise kernels and normalization.
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/spectral_products.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/sum_kernels_launch.h"

namespace {

int product_blocks()
{
    // The pointwise kernels run n/4 threads: n = 1048576 with 256 threads per block gives 1024
    // blocks. A remainder would be dropped, so the block size must divide n/4.
    return g_transform.n / (4 * g_mult_threads);
}

// Second half of every product on the shared path. A null destination also turns digit saving off,
// so the result then exists only as doubles in the buffer.
void transform_and_normalize(double* buffer, float threshold, int32_t* digit_destination)
{
    engine_transform(buffer);
    engine_normalize(buffer, g_transform.n, threshold, digit_destination != nullptr, digit_destination);
}

// Asked afresh by each call, so g_use_cpu_square and the engine's length must not change between
// engine_forward and the products that use its output: only the shared path gives an operand the
// extra premultiply step.
bool engine_products_on_cpu_path()
{
    return g_use_cpu_square && cpu_square_covers(g_transform.n);
}

}  // namespace

// Takes n rather than the engine's own length because the memory budget adds these bytes to its
// reserve for whichever length it is weighing.
size_t engine_path_bytes(int n)
{
    return g_use_cpu_square ? cpu_square_buffer_bytes(n) : 0;
}

void engine_forward(double* in, double* out)
{
    if (engine_products_on_cpu_path())
        cpu_forward(g_transform.n, in, out);
    else if (in == out)
        engine_transform(out);
    else
        engine_transform_out_of_place(in, out);
}

void engine_premultiply(double* transform)
{
    // The CPU path's products take both operands' pairs as they are.
    if (engine_products_on_cpu_path()) return;
    // Works in place, so a transform goes through here once and is from then on passed as
    // premultiplied.
    launch_pre_mul_kernel(product_blocks(), g_mult_threads, g_transform.n, transform, g_transform.d_twiddle);
}

// Both operands are already transforms, but out receives a normalized number, which needs
// engine_forward before it can be an operand again. On the CPU path b_premultiplied has no effect.
void engine_multiply(double* out, const double* a, const double* b, bool b_premultiplied, float threshold)
{
    const int n = g_transform.n;
    if (engine_products_on_cpu_path()) {
        cpu_multiply(n, out, a, b, nullptr, threshold, nullptr);
        return;
    }
    if (b_premultiplied)
        launch_mult2_kernel(product_blocks(), g_mult_threads, out, a, b, g_transform.d_twiddle, n);
    else
        launch_mult3_kernel(product_blocks(), g_mult_threads, out, a, b, g_transform.d_twiddle, n);
    transform_and_normalize(out, threshold, nullptr);
}

// The shared path overwrites a with its transform. It passes false for b_premultiplied, so b must
// be a transform that has not been through engine_premultiply.
void engine_forward_and_multiply(double* a, const double* b, double* out, float threshold)
{
    if (engine_products_on_cpu_path()) {
        cpu_forward_and_multiply(g_transform.n, a, b, out, threshold);
        return;
    }
    engine_transform(a);
    engine_multiply(out, a, b, false, threshold);
}

void engine_square_premultiplied(double* out, const double* a, float threshold)
{
    const int n = g_transform.n;
    if (engine_products_on_cpu_path()) {
        cpu_multiply(n, out, a, a, nullptr, threshold, nullptr);
        return;
    }
    launch_square1_kernel(product_blocks(), g_mult_threads, n, out, a, g_transform.d_twiddle);
    transform_and_normalize(out, threshold, nullptr);
}

// x enters as a number and leaves as the normalized product, while b and c are already transforms.
// With c null, b goes to the same kernel engine_multiply uses for a premultiplied operand, so it
// must be one.
void engine_multiply_digits(double* x, const double* b, const double* c, float threshold, int32_t* digit_destination)
{
    const int n = g_transform.n;
    if (engine_products_on_cpu_path()) {
        cpu_multiply_in_place(n, x, b, c, threshold, digit_destination);
        return;
    }
    engine_transform(x);
    if (c)
        launch_sub_mul_kernel(product_blocks(), g_mult_threads, x, x, b, c, g_transform.d_twiddle, n);
    else
        launch_mult2_kernel(product_blocks(), g_mult_threads, x, x, b, g_transform.d_twiddle, n);
    transform_and_normalize(x, threshold, digit_destination);
}

void engine_square_digits(double* x, float threshold)
{
    const int n = g_transform.n;
    if (engine_products_on_cpu_path()) {
        cpu_square_in_place(n, x, threshold);
        return;
    }
    engine_transform(x);
    launch_square_kernel(product_blocks(), g_mult_threads, n, x, g_transform.d_twiddle);
    transform_and_normalize(x, threshold, nullptr);
}

// The shared path accumulates the terms in the unpacked form and repacks once.
void engine_sum_of_products(double* out, const product_term* terms, int count, float threshold)
{
    const int n = g_transform.n;
    if (engine_products_on_cpu_path()) {
        cpu_sum_of_products(n, out, terms, count, threshold);
        return;
    }
    // The terms are added onto out, so it must start at zero; for the same reason out must not be
    // an operand of a term. Terms of scale 0 launch nothing, and if no term is left the sum is
    // zero.
    DEVICE_CHECK(device_zero(out, sizeof(double) * size_t(n)));
    for (int i = 0; i < count; ++i)
        if (terms[i].scale != 0)
            launch_accumulate_product_kernel(product_blocks(), g_mult_threads, out, terms[i].a, terms[i].b,
                                             terms[i].c, terms[i].scale, n);
    launch_repack_sum_kernel(product_blocks(), g_mult_threads, out, g_transform.d_twiddle, n);
    transform_and_normalize(out, threshold, nullptr);
}

void engine_sums_of_products(double* const* outs, const product_term* terms, int per_sum, int sums,
                             float threshold)
{
    // A false return from the CPU call means the batch was not taken, and the sums are then formed
    // one by one, each choosing its path again. The terms of one sum lie together: with per_sum =
    // 3, sum 2 starts at terms[6].
    if (engine_products_on_cpu_path() &&
        cpu_sums_of_products(g_transform.n, outs, terms, per_sum, sums, threshold))
        return;
    for (int k = 0; k < sums; ++k) engine_sum_of_products(outs[k], terms + size_t(k) * per_sum, per_sum, threshold);
}
