// Stage 2's product forms against GMP on the product path in force, shared by the
// quick and the long tests: every way stage 2 multiplies, with the result in a
// separate buffer and in the buffers it may alias.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "stage2/residue_products.h"
#include "tests/engine/engine_test_support.h"
#include "tests/stage2/table_test_support.h"

namespace product_forms {

struct product_buffers {
    double* x;
    double* y;
    double* z;
    double* out;
};

inline double* device_doubles(int n)
{
    void* p = nullptr;
    DEVICE_CHECK(device_malloc(&p, sizeof(double) * size_t(n)));
    return static_cast<double*>(p);
}

// Each row starts from x, y, z as weighted digits in their buffers, runs one form the
// way stage 2 does, and returns the value it produced.
struct product_row {
    const char* name;
    std::function<mpz_class(const product_buffers&)> run;
    std::function<mpz_class(const mpz_class& x, const mpz_class& y, const mpz_class& z)> expected;
};

inline void to_premultiplied(double* buffer)
{
    engine_forward(buffer, buffer);
    pre_multiply(buffer);
}

inline mpz_class times(const mpz_class& x, const mpz_class& y, const mpz_class&) { return x * y; }
inline mpz_class squared(const mpz_class& x, const mpz_class&, const mpz_class&) { return x * x; }
inline mpz_class times_difference(const mpz_class& x, const mpz_class& y, const mpz_class& z) { return x * (y - z); }
inline mpz_class itself(const mpz_class& x, const mpz_class&, const mpz_class&) { return x; }

inline const std::vector<product_row>& product_rows()
{
    static const float err = 0;
    static const std::vector<product_row> rows = {
        {"mult2 into out",
         [](const product_buffers& b) {
             engine_forward(b.x, b.x);
             to_premultiplied(b.y);
             mult2_normalize(b.out, b.x, b.y, &err);
             return weighted_value(b.out);
         },
         times},
        {"mult2 into a",
         [](const product_buffers& b) {
             engine_forward(b.x, b.x);
             to_premultiplied(b.y);
             mult2_normalize(b.x, b.x, b.y, &err);
             return weighted_value(b.x);
         },
         times},
        // The table's last step: T[0] <- T[1]·T[0], T[0] pre-multiplied.
        {"mult2 into pre-multiplied b",
         [](const product_buffers& b) {
             engine_forward(b.x, b.x);
             to_premultiplied(b.y);
             mult2_normalize(b.y, b.x, b.y, &err);
             return weighted_value(b.y);
         },
         times},
        {"mult3 into a",
         [](const product_buffers& b) {
             engine_forward(b.x, b.x);
             engine_forward(b.y, b.y);
             mult3_normalize(b.x, b.x, b.y, false, &err);
             return weighted_value(b.x);
         },
         times},
        // The table's inner steps: T[f] <- T[f+1]·T[f] with T[f+1] transformed first,
        // which then stays a transform of its own value.
        {"mult3 into b, a transformed first",
         [](const product_buffers& b) {
             engine_forward(b.y, b.y);
             mult3_normalize(b.y, b.x, b.y, true, &err);
             return weighted_value(b.y);
         },
         times},
        {"transform kept by mult3",
         [](const product_buffers& b) {
             engine_forward(b.y, b.y);
             mult3_normalize(b.out, b.x, b.y, true, &err);
             return packed_value(b.x);
         },
         itself},
        {"square of a pre-multiplied value",
         [](const product_buffers& b) {
             to_premultiplied(b.x);
             engine_square_premultiplied(b.out, b.x, err);
             return weighted_value(b.out);
         },
         squared},
        {"square of weighted digits",
         [](const product_buffers& b) {
             engine_square_digits(b.x, err);
             return weighted_value(b.x);
         },
         squared},
        {"weighted digits times a pre-multiplied value",
         [](const product_buffers& b) {
             to_premultiplied(b.y);
             engine_multiply_digits(b.x, b.y, nullptr, err, nullptr);
             return weighted_value(b.x);
         },
         times},
        // The row loop's product, its digits saved as at a row's last product.
        {"sub_mul with digits saved",
         [](const product_buffers& b) {
             to_premultiplied(b.y);
             to_premultiplied(b.z);
             int32_t* digits = g_transform.d_digits + g_transform.n;
             engine_multiply_digits(b.x, b.y, b.z, err, digits);
             const mpz_class saved = read_residue(digits);
             EXPECT_EQ(weighted_value(b.x), saved) << "the weighted digits differ from the saved ones";
             return saved;
         },
         times_difference},
        // The raised base of a table: a transform made in another buffer.
        {"transform into another buffer",
         [](const product_buffers& b) {
             engine_forward(b.x, b.out);
             pre_multiply(b.out);
             return premultiplied_value(b.out);
         },
         itself},
    };
    return rows;
}

inline void expect_products(int n, int p, int randoms, size_t triples_per_row)
{
    SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
    engine_open({p, n, 256, 128, 128});
    const product_buffers b = {device_doubles(n), device_doubles(n), device_doubles(n), device_doubles(n)};
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const std::vector<mpz_class> residues = test_residues(p, randoms, random);
    const mpz_class m = mersenne(p);
    // Each row takes its own triples, the rows between them every residue of the list
    // in every operand where there are enough.
    const std::vector<product_row>& rows = product_rows();
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t t = 0; t < triples_per_row; ++t) {
            const size_t i = (triples_per_row * r + t) % residues.size();
            const mpz_class& x = residues[i];
            const mpz_class& y = residues[(i + 3) % residues.size()];
            const mpz_class& z = residues[(i + 7) % residues.size()];
            for (const auto& [buffer, value] : {std::pair{b.x, x}, std::pair{b.y, y}, std::pair{b.z, z}})
                load_residue_into(buffer, value);
            const mpz_class got = rows[r].run(b);
            mpz_class want = rows[r].expected(x, y, z) % m;
            if (want < 0) want += m;
            ASSERT_TRUE(got == want) << rows[r].name << "\n x " << hex(x) << "\n y " << hex(y) << "\n z " << hex(z)
                                     << "\n got " << hex(got) << "\n want " << hex(want);
        }
    EXPECT_LT(engine_read_error(), 0.40f);
    for (double* buffer : {b.x, b.y, b.z, b.out}) DEVICE_CHECK(device_free(buffer));
    engine_close();
}

}  // namespace product_forms
