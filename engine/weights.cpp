// Weights, block weights, twiddles and weight constants for exponent p at length n.
//
// With c = p mod n and r_i = i·c mod n, digit i starts at bit ceil(p·i/n) and its
// weight is W(i) = 2^(ceil(p·i/n) − p·i/n) = 2^((n − r_i)/n). Odd entries hold W(i),
// even entries the inverse weight with the 2/n of the transform pair; the sign of
// each entry flags a big digit (width q + 1).
#include <cmath>
#include <vector>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

// cos(π·x) with the argument reduced first, so that the quarter-period points come
// out exact (cos(π/2) is 0, not 6e-17).
double cospi(double x)
{
    int k;
    const double rho = std::remquo(x, 0.5, &k);
    const int m = k + 1;
    double v = (m & 1) ? std::cos(M_PI * rho) : std::sin(M_PI * rho);
    if (m & 2) v = -v;
    return v == 0 ? 0.0 : v;
}

}  // namespace

void engine_build_weights(int p, int n)
{
    const int q = p / n;
    const int c = p % n;
    const int T = g_norm1_threads;
    const double nd = n;
    unsigned char* flags = new unsigned char[n];
    std::vector<double> weights(n);
    int r = 0;
    for (int i = 1; i < n; ++i) {
        r = (r + c) % n;
        const double w = (i % 2 == 0) ? (std::exp2((r - nd) / nd) * 2) / nd : std::exp2((nd - r) / nd);
        flags[i] = r >= n - c ? 1 : 0;
        weights[i] = flags[i] ? -w : w;
    }
    flags[0] = 1;
    weights[0] = -2 / nd;
    flags[n - 1] = 0;
    weights[n - 1] = std::fabs(weights[n - 1]);

    // Room for 2n/T doubles like the device buffer; n/(2T) of them are used.
    std::vector<double> block_weights(2 * size_t(n) / T, 0.0);
    for (int j = 0; 2 * T * j < n; ++j) {
        const double a = std::fabs(weights[2 * T * j + 1]);
        block_weights[j] = flags[2 * T * j] ? -a : a;
    }

    std::vector<double> twiddle(n / 4);
    for (int j = 0; j < n / 4; ++j) twiddle[j] = 0.5 * cospi(j / (nd / 2));

    const double ttp_inc[2] = {-std::exp2((c - nd) / nd), -std::exp2(c / nd)};
    const int32_t qn[2] = {q, n};
    DEVICE_CHECK(upload_weight_constants(ttp_inc, qn));
    transform_state& s = g_transform;
    DEVICE_CHECK(device_copy_to_device(s.d_weights, weights.data(), 8 * size_t(n)));
    DEVICE_CHECK(device_copy_to_device(s.d_block_weights, block_weights.data(), 8 * block_weights.size()));
    DEVICE_CHECK(device_copy_to_device(s.d_twiddle, twiddle.data(), 2 * size_t(n)));
    s.bit_flags = flags;
    s.p = p;
}
