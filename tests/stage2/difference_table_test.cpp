// Powers of the base and the difference tables against GMP powers modulo 2^p - 1,
// on the shared kernels at a short length and on the CPU squaring's spectra at
// lengths it covers.
#include <gtest/gtest.h>

#include "common/run_settings.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "stage2/difference_table.h"
#include "stage2/residue_products.h"
#include "tests/engine/engine_test_support.h"
#include "tests/engine/narrow_digits.h"
#include "tests/stage2/table_test_support.h"

namespace {

const engine_case small_case = {4253, 256, 16, 16, 16};

class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_settings.CheckpointIterations = 10000;
        g_settings.polite_on = 0;
        engine_open(small_case);
        random_.seed(test_seed());
        x_ = random_.get_z_range(mersenne(small_case.p));
        base_ = load_base(x_);
    }
    void TearDown() override { engine_close(); }

    mpz_class x_power(const mpz_class& E) const { return power_mod(x_, E, small_case.p); }
    mpz_class x_power(unsigned long k, int e) const
    {
        mpz_class E;
        mpz_ui_pow_ui(E.get_mpz_t(), k, (unsigned long)e);
        return x_power(E);
    }

    // A complete table at k for the base b: T[j] = b^(nabla^j k^e).
    void expect_complete_table(const stage2_tables& t, int k, const mpz_class& base) const
    {
        const int e = t.e;
        for (int j = 0; j <= e; ++j) {
            const mpz_class expected = power_mod(base, backward_difference(k, j, e), small_case.p);
            const double* entry = table_entry(t, j);
            const mpz_class value = (j == 0 || j == e) ? premultiplied_value(entry) : packed_value(entry);
            ASSERT_EQ(value, expected) << "e=" << e << " k=" << k << " j=" << j << " x=" << hex(x_);
        }
    }

    gmp_randclass random_{gmp_randinit_default};
    mpz_class x_;
    double* base_ = nullptr;  // x, pre-multiplied
};

TEST_F(TableTest, PowerOfBaseValuesAndCounts)
{
    mpz_class big = random_.get_z_bits(200);
    mpz_setbit(big.get_mpz_t(), 199);
    const mpz_class exponents[] = {0, 1, 2, 3, 8, (mpz_class(1) << 64) + 1, big};
    void* buffer = nullptr;
    ASSERT_EQ(device_malloc(&buffer, sizeof(double) * size_t(small_case.n)), 0);
    double* dst = static_cast<double*>(buffer);
    for (const mpz_class& E : exponents) {
        float err = 0;
        const int start = 7;
        const int count = power_of_base(dst, base_, E.get_mpz_t(), start, &err);
        EXPECT_EQ(weighted_value(dst), x_power(E)) << "E=" << hex(E) << " x=" << hex(x_);
        // Square and multiply: one squaring per bit after the leading one, one product per further set bit.
        const int bits = int(mpz_sizeinbase(E.get_mpz_t(), 2)), ones = int(mpz_popcount(E.get_mpz_t()));
        const int expected = E <= 1 ? 2 * int(E.get_si()) : 2 * (bits - 1 + ones - 1);
        EXPECT_EQ(count - start, expected) << "E=" << hex(E);
        EXPECT_LT(err, 0.3f);
    }
    device_free(buffer);
}

// The start at one holds the even-order differences: x, x^(3^e - 1), ..., x^(e! 2^e).
TEST_F(TableTest, InitialisationAtOne)
{
    for (int e = 2; e <= 12; e += 2) {
        const stage2_tables t = allocate_tables(e, 1);
        float err = 0;
        init_table_at_one(t, 0, &err);
        mpz_class factorial_times_power = 1;
        for (int i = 1; i <= e; ++i) factorial_times_power *= 2 * i;
        EXPECT_EQ(premultiplied_value(table_entry(t, 0)), x_) << "e=" << e;
        EXPECT_EQ(premultiplied_value(table_entry(t, e)), x_power(factorial_times_power)) << "e=" << e;
        mpz_class three_power;
        mpz_ui_pow_ui(three_power.get_mpz_t(), 3, (unsigned long)e);
        if (e > 2) EXPECT_EQ(packed_value(table_entry(t, 2)), x_power(three_power - 1)) << "e=" << e;
        release_tables(t);
    }
}

// Stepping from one reaches x^(k^e) at every odd k; from k = e + 1 on the table is
// complete, and it equals the one init_table builds directly for k >= 2e.
TEST_F(TableTest, StepsFromOneAndDirectInitialisationAgree)
{
    for (int e = 2; e <= 12; e += 2) {
        const stage2_tables stepped = allocate_tables(e, 1);
        const stage2_tables direct = allocate_tables(e, 1);
        float err = 0;
        int count = step_table(stepped, 1, 0, &err);
        for (int k = 3; k <= 2 * e + 9; k += 2) {
            const int before = count;
            count = step_table(stepped, k, count, &err);
            if (k > e + 1) EXPECT_EQ(count - before, 2 * e) << "full step, e=" << e;
            ASSERT_EQ(premultiplied_value(table_entry(stepped, 0)), x_power(k, e)) << "e=" << e << " k=" << k;
            if (k >= e + 1) expect_complete_table(stepped, k, x_);
            if (k >= 2 * e) {
                init_table(direct, k, 1, 0, &err);
                expect_complete_table(direct, k, x_);
            }
        }
        EXPECT_LT(err, 0.3f);
        release_tables(stepped);
        release_tables(direct);
    }
}

// With s > 1 the base becomes y = x^(s^e), both below 2e (warm-up) and above, and
// steps from there give y^((k + 2t)^e).
TEST_F(TableTest, RaisedBaseThenSteps)
{
    struct raised_case {
        int e, k, s;
    };
    const raised_case cases[] = {{2, 1, 30}, {4, 3, 210}, {6, 13, 30}, {12, 25, 2310}, {12, 9, 30}};
    for (const raised_case& c : cases) {
        SCOPED_TRACE("e=" + std::to_string(c.e) + " k=" + std::to_string(c.k) + " s=" + std::to_string(c.s));
        base_ = load_base(x_);
        const stage2_tables t = allocate_tables(c.e, 1);
        float err = 0;
        init_table(t, c.k, c.s, 0, &err);
        const mpz_class y = x_power((unsigned long)c.s, c.e);
        EXPECT_EQ(premultiplied_value(base_), y);
        for (int k = c.k; k <= c.k + 6; k += 2) {
            if (k > c.k) step_table(t, k, 0, &err);
            ASSERT_EQ(premultiplied_value(table_entry(t, 0)), power_mod(y, backward_difference(k, 0, c.e), small_case.p))
                << "k=" << k;
        }
        release_tables(t);
    }
}

// Slots of a pass hold x^(r^e) for its relative primes (d = 30: 1, 7, 11, 13, 17, 19, 23, 29).
TEST_F(TableTest, RelativePrimeSlots)
{
    const uint8_t gaps[] = {1, 3, 2, 1, 2, 1, 2, 3};
    const int primes[] = {1, 7, 11, 13, 17, 19, 23, 29};
    struct pass_case {
        int e, first, count;
    };
    const pass_case cases[] = {{4, 0, 8}, {12, 2, 3}, {2, 7, 1}, {6, 5, 3}};
    for (const pass_case& c : cases) {
        SCOPED_TRACE("e=" + std::to_string(c.e) + " first=" + std::to_string(c.first));
        const stage2_tables t = allocate_tables(c.e, c.count);
        float err = 0;
        fill_rp_slots(t, c.count, c.first, gaps, &err);
        for (int j = 0; j < c.count; ++j)
            EXPECT_EQ(premultiplied_value(t.d_rp_slots + size_t(j) * size_t(t.n)),
                      x_power((unsigned long)primes[c.first + j], c.e))
                << "slot " << j;
        release_tables(t);
    }
}

}  // namespace

// Tables on the CPU squaring's spectra, at a power-of-two length and one with the
// factor 3, at the narrowest and the widest digits: steps from one through the
// warm-up to a complete table, a direct start at the same value, a pass's slots and
// a raised base.
TEST(CoveredLengthTables, StepsDirectStartsAndSlotsAgainstGmp)
{
    // One thread: the results do not depend on it, and on a loaded machine teams of
    // threads wait on each other far longer than these lengths take.
    omp_set_num_threads(1);
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    narrow_digits::default_lengths_up_to(0);  // the length table the edges are read from
    struct table_case {
        int n;
        bool widest;
        int e;
    };
    const table_case cases[] = {{65536, false, 12}, {65536, true, 6}, {49152, false, 6}, {49152, true, 2}};
    for (const table_case& c : cases) {
        const int p = c.widest ? narrow_digits::top_exponent(c.n) : narrow_digits::floor_exponent(c.n);
        SCOPED_TRACE("n=" + std::to_string(c.n) + " p=" + std::to_string(p) + " e=" + std::to_string(c.e));
        ASSERT_TRUE(cpu_square_covers(c.n));
        const bool before = g_use_cpu_square;
        g_use_cpu_square = true;
        engine_open({p, c.n, 256, 128, 128});
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed());
        const mpz_class x = random.get_z_range(mersenne(p));
        const auto power = [&](const mpz_class& base, const mpz_class& E) { return power_mod(base, E, p); };
        float err = 0;

        // Stepped from one and started directly at the same k past 2e, both complete.
        load_base(x);
        const int k = 2 * c.e + 1;
        const stage2_tables stepped = allocate_tables(c.e, 3);
        const stage2_tables direct = allocate_tables(c.e, 1);
        int count = 0;
        for (int target = 1; target <= k; target += 2) count = step_table(stepped, target, count, &err);
        init_table(direct, k, 1, 0, &err);
        for (int j = 0; j <= c.e; ++j) {
            const mpz_class expected = power(x, backward_difference(k, j, c.e));
            for (const stage2_tables* t : {&stepped, &direct}) {
                const double* entry = table_entry(*t, j);
                const mpz_class value = (j == 0 || j == c.e) ? premultiplied_value(entry) : packed_value(entry);
                ASSERT_TRUE(value == expected) << (t == &direct ? "direct" : "stepped") << " k=" << k << " j=" << j;
            }
        }

        // Slots 2, 3, 4 of d = 30 (relative primes 11, 13, 17), then a base raised to 30^e.
        const uint8_t gaps[] = {1, 3, 2, 1, 2, 1, 2, 3};
        fill_rp_slots(stepped, 3, 2, gaps, &err);
        const int primes[] = {11, 13, 17};
        mpz_class E;
        for (int j = 0; j < 3; ++j) {
            mpz_ui_pow_ui(E.get_mpz_t(), (unsigned long)primes[j], (unsigned long)c.e);
            EXPECT_TRUE(premultiplied_value(stepped.d_rp_slots + size_t(j) * size_t(c.n)) == power(x, E)) << "slot " << j;
        }
        init_table(direct, 3, 30, 0, &err);
        step_table(direct, 5, 0, &err);
        mpz_ui_pow_ui(E.get_mpz_t(), 30, (unsigned long)c.e);
        const mpz_class y = power(x, E);
        EXPECT_TRUE(premultiplied_value(table_entry(direct, 0)) == power(y, backward_difference(5, 0, c.e)));
        EXPECT_LT(err, 0.40f);

        release_tables(stepped);
        release_tables(direct);
        engine_close();
        g_use_cpu_square = before;
    }
}
