/*
 * Manages device buffers of one residue each and multiplies residues through the engine, up to
 * raising a base to a big-integer power by left-to-right squaring. Sizes follow the transform
 * length in force at the call, so buffers belong to the length they were allocated at. The error
 * pointer of the single products is only read; power_of_base also updates it from the engine.
 */
#include "stage2/residue_products.h"

#include <cstdio>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/roundoff.h"

double* new_residue_buffer()
{
    void* p = nullptr;
    DEVICE_CHECK(device_malloc(&p, sizeof(double) * size_t(g_transform.n)));
    return static_cast<double*>(p);
}

// Clearing the list makes a second call on it free nothing.
void free_residue_buffers(std::vector<double*>& buffers)
{
    for (double* b : buffers)
        if (b) DEVICE_CHECK(device_free(b));
    buffers.clear();
}

// With n = 1048576 and 256 threads this gives 2048 blocks: 2048 * 256 * 2 doubles cover the
// residue.
int copy_blocks() { return g_transform.n / (2 * g_norm1_threads); }

void pre_multiply(double* buffer)
{
    engine_premultiply(buffer);
}

void copy_residue(double* destination, const double* source)
{
    launch_copy_kernel(copy_blocks(), g_norm1_threads, destination, source);
}

void mult2_normalize(double* dst, const double* a, const double* b, const float* err)
{
    engine_multiply(dst, a, b, true, *err);
}

void mult3_normalize(double* dst, double* a, const double* b, bool transform_a_first, const float* err)
{
    if (transform_a_first)
        engine_forward_and_multiply(a, b, dst, *err);
    else
        engine_multiply(dst, a, b, false, *err);
}

// dst (weighted digits) <- dst * base.
static void multiply_by_base(double* dst, const double* base, const float* err)
{
    engine_multiply_digits(dst, base, nullptr, *err, nullptr);
}

// For E = 13 (binary 1101) dst goes through base^2, base^3, base^6, base^12 and base^13: five
// products, so count grows by 10.
int power_of_base(double* dst, const double* base, const mpz_t E, int count, float* err)
{
    const int n = g_transform.n;
    const int bits = int(mpz_sizeinbase(E, 2));
    // As count rises by two a product, this interval spans CheckpointIterations products.
    const int decay_interval = 2 * g_settings.CheckpointIterations;
    const int polite_interval = 2 * g_settings.Polite;
    // Marks start at a multiple at or below count, so intervals carry on across calls: count 350
    // gives 200, and the next read comes once count passes 400.
    int error_mark = 200 * (count / 200);
    int decay_mark = decay_interval * (count / decay_interval);
    int polite_mark = 100 * (count / 100);

    // GMP gives zero a size of one digit, so E = 0 also lands here and leaves 1 in dst with count
    // unchanged.
    if (bits == 1) {
        // Weight 0 is 1, so the weighted digits of 1 are a single 1.0.
        DEVICE_CHECK(device_zero(dst, sizeof(double) * size_t(n)));
        const double one = 1.0;
        DEVICE_CHECK(device_copy_to_device(dst, &one, sizeof one));
        if (mpz_cmp_ui(E, 1) == 0) {
            multiply_by_base(dst, base, err);
            count += 2;
        }
        return count;
    }

    // Left to right: the leading bit gives base^2 at once from the pre-multiplied base.
    engine_square_premultiplied(dst, base, *err);
    count += 2;
    *err = engine_read_error();
    if (mpz_tstbit(E, bits - 2)) {
        multiply_by_base(dst, base, err);
        count += 2;
    }

    for (int v = bits - 3; v >= 0; --v) {
        // An early return leaves only a partial power in dst, so the caller must check g_quitting
        // and *err before using it.
        if (g_quitting != 0 || roundoff_too_large(*err)) return count;
        engine_square_digits(dst, *err);
        count += 2;
        if (mpz_tstbit(E, v)) {
            multiply_by_base(dst, base, err);
            count += 2;
        }

        bool read = false;
        // A step adds at most 4 to count, so moving the mark once is enough. Products after the
        // last read are not yet reflected in *err on return.
        if (count - error_mark > 200) {
            error_mark += 200;
            *err = engine_read_error();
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
