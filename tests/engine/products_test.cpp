// Transform-domain products against GMP: a·b from two packed transforms or from a
// packed and a pre-multiplied one, squares of pre-multiplied values and a·(b − c),
// each with the result in a separate buffer and in the buffers it may alias.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "tests/engine/engine_test_support.h"

namespace {

// Four n-double device buffers: transforms of x, y, z and a separate output.
struct product_buffers {
    double* x;
    double* y;
    double* z;
    double* out;
};

// Each thread takes four doubles, so 256 doubles with 16 threads make 4 blocks. The division must
// come out exact, or the launches below would leave the tail of the buffer unprocessed.
int mult_blocks(int n)
{
    return n / (4 * g_mult_threads);
}

// Works in place, so the packed transform in the buffer is gone afterwards. Needs an open engine
// for the twiddles in g_transform, as do the wrappers below.
void pre_mul(double* buffer, int n)
{
    launch_pre_mul_kernel(mult_blocks(n), g_mult_threads, n, buffer, g_transform.d_twiddle);
}

// Here a is a plain packed transform and b must already have been through pre_mul; with two plain
// operands mult3 is the one to call.
void mult2(double* out, const double* a, const double* b, int n)
{
    launch_mult2_kernel(mult_blocks(n), g_mult_threads, out, a, b, g_transform.d_twiddle, n);
}

// Takes both operands as plain packed transforms, so no pre_mul call may come before it.
void mult3(double* out, const double* a, const double* b, int n)
{
    launch_mult3_kernel(mult_blocks(n), g_mult_threads, out, a, b, g_transform.d_twiddle, n);
}

// The operand must be pre-multiplied. The kernel takes n ahead of the buffers, unlike the mult2
// and mult3 launches.
void square1(double* out, const double* a, int n)
{
    launch_square1_kernel(mult_blocks(n), g_mult_threads, n, out, a, g_transform.d_twiddle);
}

// Both b and c must be pre-multiplied, while a stays a plain packed transform.
void sub_mul(double* out, const double* a, const double* b, const double* c, int n)
{
    launch_sub_mul_kernel(mult_blocks(n), g_mult_threads, out, a, b, c, g_transform.d_twiddle, n);
}

// Runs one product on packed transforms and returns the buffer holding its product form.
struct product_row {
    const char* name;
    // May overwrite or pre-multiply its inputs, so the caller has to load x, y and z again before
    // each run.
    std::function<double*(const product_buffers&, int n)> run;
    // Computes on plain integers and does not reduce; expect_products brings the value into the
    // range 0 to m − 1.
    std::function<mpz_class(const mpz_class& x, const mpz_class& y, const mpz_class& z)> expected;
};

mpz_class times(const mpz_class& x, const mpz_class& y, const mpz_class&) { return x * y; }
mpz_class squared(const mpz_class& x, const mpz_class&, const mpz_class&) { return x * x; }
// Goes negative when y < z: x = 2, y = 3, z = 5 gives −4.
mpz_class times_difference(const mpz_class& x, const mpz_class& y, const mpz_class& z) { return x * (y - z); }

const std::vector<product_row>& product_rows()
{
    static const std::vector<product_row> rows = {
        {"mult3 into out", [](const product_buffers& b, int n) { mult3(b.out, b.x, b.y, n); return b.out; }, times},
        {"mult3 into a", [](const product_buffers& b, int n) { mult3(b.x, b.x, b.y, n); return b.x; }, times},
        {"mult3 into b", [](const product_buffers& b, int n) { mult3(b.y, b.x, b.y, n); return b.y; }, times},
        {"mult2 into out",
         [](const product_buffers& b, int n) { pre_mul(b.y, n); mult2(b.out, b.x, b.y, n); return b.out; }, times},
        {"mult2 into a",
         [](const product_buffers& b, int n) { pre_mul(b.y, n); mult2(b.x, b.x, b.y, n); return b.x; }, times},
        {"mult2 into pre-multiplied b",
         [](const product_buffers& b, int n) { pre_mul(b.y, n); mult2(b.y, b.x, b.y, n); return b.y; }, times},
        // One pre-multiplied operand serves two products.
        {"mult2 reused",
         [](const product_buffers& b, int n) {
             pre_mul(b.y, n);
             // The product z·y is never read. It is there so that the second call fails the
             // comparison if the first one altered the pre-multiplied y.
             mult2(b.out, b.z, b.y, n);
             mult2(b.x, b.x, b.y, n);
             return b.x;
         },
         times},
        {"square1 into out",
         [](const product_buffers& b, int n) { pre_mul(b.x, n); square1(b.out, b.x, n); return b.out; }, squared},
        {"square1 into a",
         [](const product_buffers& b, int n) { pre_mul(b.x, n); square1(b.x, b.x, n); return b.x; }, squared},
        {"sub_mul into out",
         [](const product_buffers& b, int n) {
             // Both terms of the difference are prepared, since sub_mul expects y and z in the
             // same pre-multiplied form.
             pre_mul(b.y, n);
             pre_mul(b.z, n);
             sub_mul(b.out, b.x, b.y, b.z, n);
             return b.out;
         },
         times_difference},
        {"sub_mul into a",
         [](const product_buffers& b, int n) {
             pre_mul(b.y, n);
             pre_mul(b.z, n);
             sub_mul(b.x, b.x, b.y, b.z, n);
             return b.x;
         },
         times_difference},
    };
    return rows;
}

// The caller owns the buffer and releases it with device_free. Widening n to size_t before
// multiplying keeps the byte count from overflowing int.
double* device_doubles(int n)
{
    void* p = nullptr;
    DEVICE_CHECK(device_malloc(&p, 8 * size_t(n)));
    return static_cast<double*>(p);
}

// For each row and residue: load and transform x, y and z, run the product, transform its product
// form back, normalize it to digits and compare the residue with GMP. The engine is opened first
// because the transforms and kernels rely on its state for this length.
void expect_products(const engine_case& c, int randoms)
{
    SCOPED_TRACE(describe(c));
    engine_open(c);
    const int n = c.n;
    const product_buffers b = {device_doubles(n), device_doubles(n), device_doubles(n), device_doubles(n)};
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const std::vector<mpz_class> residues = test_residues(c.p, randoms, random);
    const mpz_class m = mersenne(c.p);
    for (const product_row& row : product_rows()) {
        for (size_t i = 0; i < residues.size(); ++i) {
            const mpz_class& x = residues[i];
            // The offsets wrap round, so within a row each residue serves once as x, once as y and
            // once as z without trying every combination. With ten residues, i = 8 would pair x
            // with entries 1 and 5.
            const mpz_class& y = residues[(i + 3) % residues.size()];
            const mpz_class& z = residues[(i + 7) % residues.size()];
            // All three buffers are refilled even for rows that use one or two of them, because
            // the previous run may have left a product or a pre-multiplied value in any of them.
            for (const auto& [buffer, value] : {std::pair{b.x, x}, std::pair{b.y, y}, std::pair{b.z, z}}) {
                load_residue_into(buffer, value);
                engine_transform(buffer);
            }
            double* result = row.run(b, n);
            // The same engine_transform call that took the operands forward also brings the
            // product form back, ready for normalizing.
            engine_transform(result);
            engine_normalize(result, n, 0, true, nullptr);
            const mpz_class got = read_residue();
            mpz_class want = row.expected(x, y, z) % m;
            // GMP's remainder takes the sign of the dividend: −4 % 7 is −4, and adding 7 gives the
            // residue 3. One addition is enough because the remainder is greater than −m.
            if (want < 0) want += m;
            ASSERT_TRUE(got == want) << row.name << "\n x " << hex(x) << "\n y " << hex(y) << "\n z " << hex(z)
                                     << "\n got " << hex(got) << "\n want " << hex(want);
        }
    }
    // Rounding to the nearest integer is only unambiguous below an error of 0.5; the tighter bound
    // demands a margin even where the residues come out right.
    EXPECT_LT(engine_read_error(), 0.3f);
    for (double* p : {b.x, b.y, b.z, b.out}) DEVICE_CHECK(device_free(p));
    engine_close();
}

TEST(Products, ExactAgainstGmp)
{
    // The small case runs 4 blocks of 16 threads, the larger one 32 blocks of 128 with fewer
    // random residues to limit the work.
    expect_products({4253, 256, 16, 16, 16}, 6);
    expect_products({216091, 16384, 256, 128, 128}, 2);
}

// Pre-multiplication rewrites every pair but keeps the two self-paired points.
TEST(Products, PreMulKeepsSelfPairedPoints)
{
    const engine_case c = {4253, 256, 16, 16, 16};
    engine_open(c);
    const int n = c.n;
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    // The count at the end needs a transform in which no other value stays the same by chance,
    // hence a random residue and not a special one such as zero.
    load_residue(random.get_z_range(mersenne(c.p)));
    engine_transform(g_transform.d_data);
    std::vector<double> before(n), after(n);
    DEVICE_CHECK(device_copy_to_host(before.data(), g_transform.d_data, 8 * size_t(n)));
    pre_mul(g_transform.d_data, n);
    DEVICE_CHECK(device_copy_to_host(after.data(), g_transform.d_data, 8 * size_t(n)));
    // Two doubles form one point, so for n = 256 the positions 0, 1 and 128, 129 are the first
    // point and the middle one. The comparison is exact: these values may not even be rounded
    // differently.
    for (int i : {0, 1, n / 2, n / 2 + 1}) EXPECT_EQ(after[i], before[i]) << "position " << i;
    int changed = 0;
    for (int i = 0; i < n; ++i) changed += after[i] != before[i];
    // For n = 256 exactly 252 doubles must differ, which also catches a block or thread that did
    // no work.
    EXPECT_EQ(changed, n - 4);
    engine_close();
}

// copy_kernel with its geometry copies exactly n doubles.
TEST(Products, CopyKernelCopiesExactlyN)
{
    const int n = 256;
    // No engine is opened here, so the thread count is set by hand.
    g_norm1_threads = 16;
    // Two extra doubles act as guards: the source holds 256.5 and 257.5 there and the destination
    // −1, so copying too far would show.
    std::vector<double> source(n + 2), destination(n + 2, -1.0);
    for (int i = 0; i < n + 2; ++i) source[i] = i + 0.5;
    double* device_source = device_doubles(n + 2);
    double* device_destination = device_doubles(n + 2);
    DEVICE_CHECK(device_copy_to_device(device_source, source.data(), 8 * size_t(n + 2)));
    DEVICE_CHECK(device_copy_to_device(device_destination, destination.data(), 8 * size_t(n + 2)));
    // 256 / (2 · 16) = 8 blocks of 16 threads, two doubles to a thread, which covers the 256
    // doubles and leaves the guards alone.
    launch_copy_kernel(n / (2 * g_norm1_threads), g_norm1_threads, device_destination, device_source);
    DEVICE_CHECK(device_copy_to_host(destination.data(), device_destination, 8 * size_t(n + 2)));
    DEVICE_CHECK(device_free(device_source));
    DEVICE_CHECK(device_free(device_destination));
    for (int i = 0; i < n; ++i) ASSERT_EQ(destination[i], source[i]) << "position " << i;
    EXPECT_EQ(destination[n], -1.0);
    EXPECT_EQ(destination[n + 1], -1.0);
}

}  // namespace
