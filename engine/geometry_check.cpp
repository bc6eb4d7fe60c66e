// Checks made before anything is allocated: every grid fits the device, every
// block covers whole digit pairs and point pairs, digits fit the carry arithmetic, and
// n suits p (which also refuses the zero length left when no table length is
// large enough).
#include <cstdio>

#include "engine/engine.h"
#include "engine/fft_lengths.h"

bool engine_check_geometry(int p, int n)
{
    const int grid_limit = g_device_props.maxGridSize[0];
    const int N1 = g_norm1_threads;
    const int M = g_mult_threads;
    if (n / (2 * N1) > grid_limit) {
        std::fprintf(stderr, "over specifications Grid = %d\n", n / (2 * N1));
        std::fprintf(stderr, "try increasing norm1 threads (%d) or decreasing FFT length (%dK)\n\n", N1, n / 1024);
        return false;
    }
    if (n / (4 * M) > grid_limit) {
        std::fprintf(stderr, "over specifications Grid = %d\n", n / (4 * M));
        std::fprintf(stderr, "try increasing mult threads (%d) or decreasing FFT length (%dK)\n\n", M, n / 1024);
        return false;
    }
    if (n % (2 * N1) != 0) {
        std::fprintf(stderr, "fft length %d must be divisible by 2 * norm1 threads %d\n", n, N1);
        return false;
    }
    if (n % (4 * M) != 0) {
        std::fprintf(stderr, "fft length %d must be divisible by 4 * mult threads %d\n", n, M);
        return false;
    }
    // A length too short for p only shows as a large round-off error, but digits
    // wider than 61 bits would overflow the 64-bit carry arithmetic itself.
    if (n > 0 && p / n > 61) {
        std::fprintf(stderr, "The fft length %dK is too small for the exponent %d. Restart with larger fft.\n",
                     n / 1024, p);
        return false;
    }
    return fft_length_fits_exponent(p, n);
}
