// Carry normalization calls and the round-off error slot.
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

void engine_carry_normalize(double* buffer, int n, float threshold, bool times3, bool save, int32_t* digit_destination)
{
    cpu_square_leave();
    transform_state& s = g_transform;
    const int T = g_norm1_threads;
    const int blocks1 = n / (2 * T);
    const int blocks2 = (blocks1 + g_norm2_threads - 1) / g_norm2_threads;
    int32_t* digits = digit_destination ? digit_destination : s.d_digits;
    // Digits wider than the 32-bit carries can shift come only from a length far too
    // short for p, whose round-off error then stops the run; the 64-bit kernels take them.
    if (times3 || s.p / n > norm1a_max_q) {
        launch_norm1b_kernel(blocks1, T, save, times3, buffer, s.d_pairs64, digits, s.d_weights, s.d_carry64, s.d_err,
                             threshold);
        launch_norm2b_kernel(blocks2, g_norm2_threads, save, buffer, digits, n, T, s.d_pairs64, s.d_carry64,
                             s.d_block_weights, s.d_weights);
    } else {
        launch_norm1a_kernel(blocks1, T, save, false, buffer, s.d_pairs32, digits, s.d_weights, s.d_carry32,
                             s.d_err, threshold);
        launch_norm2a_kernel(blocks2, g_norm2_threads, save, buffer, digits, n, T, s.d_pairs32, s.d_carry32,
                             s.d_block_weights, s.d_weights);
    }
}

void engine_normalize(double* buffer, int n, float threshold, bool save, int32_t* digit_destination)
{
    engine_carry_normalize(buffer, n, threshold, false, save, digit_destination);
}

float engine_read_error()
{
    float e = 0;
    DEVICE_CHECK(device_copy_to_host(&e, g_transform.d_err, sizeof e));
    return e;
}

void engine_scale_error(float* max_err, float factor)
{
    *max_err = factor * *max_err;
    DEVICE_CHECK(device_copy_to_device(g_transform.d_err, max_err, sizeof *max_err));
}
