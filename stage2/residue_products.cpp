#include "stage2/residue_products.h"

#include <cstdio>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/roundoff.h"

int product_blocks() { return g_transform.n / (4 * g_mult_threads); }

int copy_blocks() { return g_transform.n / (2 * g_norm1_threads); }

void pre_multiply(double* buffer)
{
    launch_pre_mul_kernel(product_blocks(), g_mult_threads, g_transform.n, buffer, g_transform.d_twiddle);
}

void copy_residue(double* destination, const double* source)
{
    launch_copy_kernel(copy_blocks(), g_norm1_threads, destination, source);
}

static void transform_and_normalize(double* buffer, const float* err)
{
    engine_transform(buffer);
    engine_normalize(buffer, g_transform.n, *err, false, nullptr);
}

void mult2_normalize(double* dst, const double* a, const double* b, const float* err)
{
    launch_mult2_kernel(product_blocks(), g_mult_threads, dst, a, b, g_transform.d_twiddle, g_transform.n);
    transform_and_normalize(dst, err);
}

void mult3_normalize(double* dst, double* a, const double* b, bool transform_a_first, const float* err)
{
    if (transform_a_first) engine_transform(a);
    launch_mult3_kernel(product_blocks(), g_mult_threads, dst, a, b, g_transform.d_twiddle, g_transform.n);
    transform_and_normalize(dst, err);
}

// dst (weighted digits) <- dst * base.
static void multiply_by_base(double* dst, const float* err)
{
    engine_transform(dst);
    mult2_normalize(dst, dst, g_transform.d_data, err);
}

int power_of_base(double* dst, const mpz_t E, int count, float* err)
{
    const int n = g_transform.n;
    const int bits = int(mpz_sizeinbase(E, 2));
    const int decay_interval = 2 * g_settings.CheckpointIterations;
    const int polite_interval = 2 * g_settings.Polite;
    int error_mark = 200 * (count / 200);
    int decay_mark = decay_interval * (count / decay_interval);
    int polite_mark = 100 * (count / 100);

    if (bits == 1) {
        // Weight 0 is 1, so the weighted digits of 1 are a single 1.0.
        DEVICE_CHECK(device_zero(dst, sizeof(double) * size_t(n)));
        const double one = 1.0;
        DEVICE_CHECK(device_copy_to_device(dst, &one, sizeof one));
        if (mpz_cmp_ui(E, 1) == 0) {
            multiply_by_base(dst, err);
            count += 2;
        }
        return count;
    }

    // Left to right: the leading bit gives base^2 at once from the pre-multiplied base.
    launch_square1_kernel(product_blocks(), g_mult_threads, n, dst, g_transform.d_data, g_transform.d_twiddle);
    transform_and_normalize(dst, err);
    count += 2;
    *err = engine_read_error();
    if (mpz_tstbit(E, bits - 2)) {
        multiply_by_base(dst, err);
        count += 2;
    }

    for (int v = bits - 3; v >= 0; --v) {
        if (g_quitting != 0) return count;
        engine_transform(dst);
        launch_square_kernel(product_blocks(), g_mult_threads, n, dst, g_transform.d_twiddle);
        transform_and_normalize(dst, err);
        count += 2;
        if (mpz_tstbit(E, v)) {
            multiply_by_base(dst, err);
            count += 2;
        }

        bool read = false;
        if (count - error_mark > 200) {
            error_mark += 200;
            *err = engine_read_error();
            if (roundoff_too_large(*err)) g_quitting = 2;
            read = true;
        }
        if (count - decay_mark > decay_interval) {
            decay_mark += decay_interval;
            decay_roundoff(err);
        }
        if (!read && g_settings.polite_on && polite_interval > 0 && count - polite_mark > polite_interval) {
            polite_mark += polite_interval;
            DEVICE_SYNC_CHECK();
        }
        std::fflush(nullptr);
    }
    return count;
}
