/*
 * Each check returns at once on result 0; otherwise it prints the caller's file and line with the
 * error and exits. Device errors get their text from device_error_text, FFT errors from the table
 * here, which must stay in code order because the code is the index.
 */
#include "engine/call_checks.h"

#include <cstdio>
#include <cstdlib>

#include "engine/device/device.h"

namespace {

// cuFFT result names, indexed by result code, as cufft.h of CUDA 13 defines them; the
// gaps (10, 12, 15) are codes earlier versions used and later ones dropped.
const char* const fft_result_names[] = {
    nullptr,
    "CUFFT_INVALID_PLAN",
    "CUFFT_ALLOC_FAILED",
    "CUFFT_INVALID_TYPE",
    "CUFFT_INVALID_VALUE",
    "CUFFT_INTERNAL_ERROR",
    "CUFFT_EXEC_FAILED",
    "CUFFT_SETUP_FAILED",
    "CUFFT_INVALID_SIZE",
    "CUFFT_UNALIGNED_DATA",
    nullptr,
    "CUFFT_INVALID_DEVICE",
    nullptr,
    "CUFFT_NO_WORKSPACE",
    "CUFFT_NOT_IMPLEMENTED",
    nullptr,
    "CUFFT_NOT_SUPPORTED",
    "CUFFT_MISSING_DEPENDENCY",
    "CUFFT_NVRTC_FAILURE",
    "CUFFT_NVJITLINK_FAILURE",
    "CUFFT_NVSHMEM_FAILURE",
};
// Taken from the table, so the bound in cufftSafeCall follows added rows: 21 entries cover codes 0
// to 20.
constexpr int fft_result_count = sizeof fft_result_names / sizeof fft_result_names[0];

}  // namespace

void cudaSafeCall(int result, const char* file, int line)
{
    if (result == 0) return;
    std::fprintf(stderr, "%s(%i) : cudaSafeCall() Runtime API error %d: %s.\n", file, line, result,
                 device_error_text(result));
    std::exit(-1);
}

void cufftSafeCall(int result, const char* file, int line)
{
    if (result == 0) return;
    std::fprintf(stderr, "%s(%i) : cufftSafeCall() CUFFT error %d: ", file, line, result);
    // The range test comes first because it guards the lookup. Code 11 prints
    // CUFFT_INVALID_DEVICE; 12 is a null gap and prints as unknown, as does 21.
    if (result > 0 && result < fft_result_count && fft_result_names[result])
        std::fputs(fft_result_names[result], stderr);
    else
        std::fputs("CUFFT Unknown error code\n", stderr);
    std::exit(-1);
}

void device_sync_check(const char* file, int line)
{
    // CUDA launches are asynchronous, so an error seen here can come from earlier work; the
    // printed line is that of the check, not of the launch.
    const int result = device_synchronize();
    if (result == 0) return;
    std::fprintf(stderr, "%s(%i) : cudaDeviceSynchronize() Runtime API error %d: %s.\n", file, line, result,
                 device_error_text(result));
    std::exit(-1);
}
