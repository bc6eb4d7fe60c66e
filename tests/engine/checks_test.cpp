// Messages and exit status of the device call checks, and the geometry checks
// made before allocation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/sieve_kernel_launch.h"

namespace {

using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// exit(−1) reaches the parent as 255.
constexpr int failure_status = 255;

// EndsWith pins the very end of each message: a code with a name ends at that name, with no
// newline, while a code without one, such as 10 or -3, ends with the unknown text and its newline.
TEST(CallChecksDeathTest, FftResultsPrintTheirNameWithoutNewline)
{
    struct row {
        int result;
        const char* tail;
    };
    const row rows[] = {{1, "CUFFT error 1: CUFFT_INVALID_PLAN"},   {5, "CUFFT error 5: CUFFT_INTERNAL_ERROR"},
                        {9, "CUFFT error 9: CUFFT_UNALIGNED_DATA"}, {10, "CUFFT error 10: CUFFT Unknown error code\n"},
                        // The codes of newer cuFFT versions, the gaps between them and the first code past them.
                        {11, "CUFFT error 11: CUFFT_INVALID_DEVICE"},  {12, "CUFFT error 12: CUFFT Unknown error code\n"},
                        {13, "CUFFT error 13: CUFFT_NO_WORKSPACE"},    {14, "CUFFT error 14: CUFFT_NOT_IMPLEMENTED"},
                        {15, "CUFFT error 15: CUFFT Unknown error code\n"}, {16, "CUFFT error 16: CUFFT_NOT_SUPPORTED"},
                        {17, "CUFFT error 17: CUFFT_MISSING_DEPENDENCY"}, {18, "CUFFT error 18: CUFFT_NVRTC_FAILURE"},
                        {19, "CUFFT error 19: CUFFT_NVJITLINK_FAILURE"}, {20, "CUFFT error 20: CUFFT_NVSHMEM_FAILURE"},
                        {21, "CUFFT error 21: CUFFT Unknown error code\n"},
                        {-3, "CUFFT error -3: CUFFT Unknown error code\n"}};
    for (const row& r : rows) {
        // The check takes file and line as plain arguments, so the expected text only has to
        // repeat the values passed in.
        const int line = __LINE__ + 1;
        EXPECT_EXIT(cufftSafeCall(r.result, "plan.cpp", line), ExitedWithCode(failure_status),
                    EndsWith("plan.cpp(" + std::to_string(line) + ") : cufftSafeCall() " + r.tail));
    }
}

TEST(CallChecksDeathTest, ImpossibleAllocationNamesItsLine)
{
    void* p = nullptr;
    // DEVICE_CHECK reports the line it stands on, so this must be the number of the very next
    // line; anything inserted between the two breaks the match.
    const int line = __LINE__ + 1;
    // Half of SIZE_MAX is about 9.2e18 bytes with a 64-bit size_t, more than a device can hold, so
    // the allocation fails on any machine.
    EXPECT_EXIT(DEVICE_CHECK(device_malloc(&p, SIZE_MAX / 2)), ExitedWithCode(failure_status),
                EndsWith("checks_test.cpp(" + std::to_string(line) +
                         ") : cudaSafeCall() Runtime API error 2: out of memory.\n"));
}

TEST(CallChecksDeathTest, PlanOfNoPointsIsAnInvalidSize)
{
    fft_plan plan;
    // Only the code and its name are matched; the file and line before them are left open.
    EXPECT_EXIT(FFT_CHECK(fft_plan_create(&plan, 0)), ExitedWithCode(failure_status),
                HasSubstr("CUFFT error 8: CUFFT_INVALID_SIZE"));
}

// A grid or block the device cannot run ends the process at the launch, with the
// launcher's file and line, as a failing device call does.
TEST(CallChecksDeathTest, LaunchesTheDeviceCannotRunAreRefused)
{
    struct row {
        const char* what;
        // Held as a function so that the launch runs inside the child process of EXPECT_EXIT; run
        // while the table is built, it would end the whole test program.
        std::function<void()> launch;
        const char* launcher;  // file name stem of the launcher
    };
    // Sizes are tried at both ends: zero threads or blocks, and too many, such as 1025 threads or
    // 65536 grid rows, one past the limits of 1024 and 65535. The null buffers rely on the refusal
    // coming before a kernel touches them.
    const row rows[] = {
        {"no threads", [] { launch_copy_kernel(1, 0, nullptr, nullptr); }, "kernels"},
        {"1025 threads", [] { launch_square_kernel(1, 1025, 4100, nullptr, nullptr); }, "kernels"},
        {"no blocks", [] { launch_pre_mul_kernel(0, 128, 512, nullptr, nullptr); }, "kernels"},
        {"norm1 of 2048 threads",
         [] { launch_norm1a_kernel(1, 2048, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
         "kernels"},
        {"norm2 of no threads",
         [] { launch_norm2b_kernel(1, 0, true, nullptr, nullptr, 2048, 1024, nullptr, nullptr, nullptr, nullptr); },
         "kernels"},
        {"sieve grid of no blocks", [] { launch_segsieve_kernel(0, nullptr, 0, 0, 200, nullptr); }, "sieve_kernels"},
        {"sieve grid beyond 65535 rows", [] { launch_segsieve_kernel(65536, nullptr, 0, 0, 200, nullptr); },
         "sieve_kernels"},
    };
    // The pattern accepts the CPU or the CUDA launcher file, so one table serves both builds. The
    // slash before the stem keeps "kernels" from also matching sieve_kernels.
    for (const row& r : rows)
        EXPECT_EXIT(r.launch(), ExitedWithCode(failure_status),
                    ::testing::ContainsRegex(std::string("/") + r.launcher +
                                             "_(cpu\\.cpp|cuda\\.cu)\\([0-9]+\\) : cudaSafeCall\\(\\) Runtime API "
                                             "error 9: invalid configuration argument\\.\n$"))
            << r.what;
}

// Zero means success for both kinds of call, so the checks have to return here; an exit would take
// the test program down.
TEST(CallChecks, SuccessfulResultsPass)
{
    cudaSafeCall(0, "x", 1);
    cufftSafeCall(0, "x", 1);
    DEVICE_SYNC_CHECK();
}

TEST(GeometryCheck, RefusesGridsAndBlocksTheKernelsCannotRun)
{
    struct row {
        int n, norm1, mult, grid_limit;
        bool passes;
        const char* message;
    };
    // Each refused row breaks one rule and meets the others. The grid is n / (2 · norm1) or n / (4
    // · mult): 4194304 / 64 = 65536 and 4194304 / 32 = 131072, both over 65535. The divisibility
    // rows leave a fraction: 14336 / 4096 = 3.5 and 15360 / 2048 = 7.5. The last row gives grids
    // of 32768 and 8192 and passes.
    const row rows[] = {
        {4194304, 32, 128, 65535, false,
         "over specifications Grid = 65536\ntry increasing norm1 threads (32) or decreasing FFT length (4096K)\n\n"},
        {4194304, 64, 8, 65535, false,
         "over specifications Grid = 131072\ntry increasing mult threads (8) or decreasing FFT length (4096K)\n\n"},
        {14336, 256, 1024, 65535, false, "fft length 14336 must be divisible by 4 * mult threads 1024\n"},
        {15360, 1024, 128, 65535, false, "fft length 15360 must be divisible by 2 * norm1 threads 1024\n"},
        {4194304, 64, 128, 65535, true, ""},
    };
    for (const row& r : rows) {
        // The check is passed only exponent and length, so thread counts and grid limit go in
        // through these globals before the call. Setting the limit here keeps the result
        // independent of the device present.
        g_norm1_threads = r.norm1;
        g_mult_threads = r.mult;
        g_device_props.maxGridSize[0] = r.grid_limit;
        testing::internal::CaptureStderr();
        const bool passed = engine_check_geometry(79999987, r.n);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(passed, r.passes) << r.n << " " << r.norm1 << " " << r.mult;
        EXPECT_EQ(printed, r.message);
    }
    // Then digits too wide for the 64-bit carries (a short length that is merely
    // inaccurate passes, to show as round-off), and last the size rule.
    g_norm1_threads = 256;
    // With 256 and 128 threads, lengths 2048 and 4096 divide evenly into grids of 4 and 8, so what
    // follows depends on the exponent alone.
    g_mult_threads = 128;
    testing::internal::CaptureStderr();
    // 127031 / 2048 is about 62 bits a digit, too wide for the carries.
    EXPECT_FALSE(engine_check_geometry(127031, 2048));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The fft length 2K is too small for the exponent 127031. Restart with larger fft.\n");
    testing::internal::CaptureStderr();
    // About 39 bits a digit is accepted here without a message.
    EXPECT_TRUE(engine_check_geometry(79999, 2048));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // 4253 / 4096 is barely more than one bit a digit, so the length is refused as too large.
    EXPECT_FALSE(engine_check_geometry(4253, 4096));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("The fft length 4K is too large for the exponent 4253"));
}

}  // namespace
