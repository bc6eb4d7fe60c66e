// Transforms and the squaring step of stage 1.
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

bool cpu_square_by_default()
{
    const char* path = std::getenv("TORVEL_SQUARING");
    return !(path && std::strcmp(path, "shared") == 0);
}

}  // namespace

bool g_use_cpu_square = cpu_square_by_default();

void engine_transform(double* buffer)
{
    cpu_square_leave();
    FFT_CHECK(fft_execute(g_transform.plan, buffer, buffer));
}

void engine_transform_out_of_place(double* in, double* out)
{
    cpu_square_leave();
    FFT_CHECK(fft_execute(g_transform.plan, in, out));
}

// x ← x² (or 3·x²) mod 2^p − 1: transform, pointwise square, transform, normalize;
// on the CPU backend its own squaring does all four where it covers the length,
// unless g_use_cpu_square sends every length to the shared kernels. Its residue
// stays in its private form between steps; the transforms below bring it back.
// The error slot is also read every tenth iteration of the first hundred, so a
// length far too short shows before the first scheduled check.
float engine_square_step(int n, int iteration, float* max_err, bool read_error, bool times3, bool save_digits)
{
    transform_state& s = g_transform;
    float e = 0;
    if (iteration < 100 && iteration % 10 == 0) {
        DEVICE_CHECK(device_copy_to_host(&e, s.d_err, sizeof e));
        if (e > *max_err) *max_err = e;
    }
    if (!(g_use_cpu_square && cpu_square_step(n, *max_err, times3, save_digits))) {
        engine_transform(s.d_data);
        launch_square_kernel(n / (4 * g_mult_threads), g_mult_threads, n, s.d_data, s.d_twiddle);
        engine_transform(s.d_data);
        engine_carry_normalize(s.d_data, n, *max_err, times3, save_digits, nullptr);
    }
    if (read_error) {
        DEVICE_CHECK(device_copy_to_host(&e, s.d_err, sizeof e));
        if (e > *max_err) *max_err = e;
        return e;
    }
    if (g_settings.polite_on > 0 && g_settings.Polite > 0 && iteration % g_settings.Polite == 0)
        DEVICE_SYNC_CHECK();
    return e;
}
