/*
 * Tests an exponent and FFT length without stopping at the first failure, so one call reports
 * every problem found.
 */
#include <cstdio>

#include "common/primality.h"
#include "workfile/work_parser.h"

bool check_assignment(int p, int fft_length)
{
    bool ok = true;
    if (p <= 7999) {
        std::fprintf(stderr, "Warning: exponents < 8000 are not supported!\n");
        ok = false;
    }
    // A negative p wraps to a large unsigned value here, but the range test has already cleared
    // ok.
    if (!is_prime(static_cast<uint32_t>(p))) {
        std::fprintf(stderr, "Warning: exponent is not prime!\n");
        ok = false;
    }
    if (fft_length % 1024 != 0) {
        std::fprintf(stderr,
                     "Warning: FFT length %d is invalid, it must be a multiple of 1024. See "
                     "Brisgate.ini for more details about good lengths.\n",
                     fft_length);
        ok = false;
    }
    std::fflush(stderr);
    return ok;
}
