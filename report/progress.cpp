#include "report/progress.h"

#include <time.h>

#include "common/run_settings.h"
#include "engine/engine.h"

namespace {

// Low 64 bits that only a broken computation produces: 0, 1, and all ones with any
// subset of bits 0, 17, 34 and 51 cleared.
const uint64_t known_bad_residues[] = {
    0x0000000000000000ull, 0x0000000000000001ull,
    0xffffffffffffffffull, 0xfffffffffffffffeull, 0xfffffffffffdffffull, 0xfffffffffffdfffeull,
    0xfffffffbffffffffull, 0xfffffffbfffffffeull, 0xfffffffbfffdffffull, 0xfffffffbfffdfffeull,
    0xfff7ffffffffffffull, 0xfff7fffffffffffeull, 0xfff7fffffffdffffull, 0xfff7fffffffdfffeull,
    0xfff7fffbffffffffull, 0xfff7fffbfffffffeull, 0xfff7fffbfffdffffull, 0xfff7fffbfffdfffeull,
};

// The low 64 bits; digits of small p wrap around to the start again.
uint64_t residue_low_bits(const int32_t* digits, int p, int n)
{
    uint64_t low = 0;
    int q = p / n;
    for (int j = 0, pos = 0; pos < 64; j++) {
        low += uint64_t(uint32_t(digits[j % n])) << pos;
        pos += q + g_transform.bit_flags[j % n];
    }
    return low;
}

}  // namespace

timer_value read_timer()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return timer_value{static_cast<int>(now.tv_sec), static_cast<int>(now.tv_nsec / 1000)};
}

void print_duration(FILE* stream, int seconds)
{
    if (seconds > 3600)
        std::fprintf(stream, "%d:%02d", seconds / 3600, seconds / 60 % 60);
    else
        std::fprintf(stream, "%d", seconds / 60);
    std::fprintf(stream, ":%02d", seconds % 60);
}

bool low_bits_known_bad(uint64_t low)
{
    for (uint64_t bad : known_bad_residues)
        if (bad == low) return true;
    return false;
}

bool residue_known_bad(const int32_t* digits, int p, int n)
{
    if (!low_bits_known_bad(residue_low_bits(digits, p, n))) return false;
    std::printf("*** Current residue matches known bad value, aborting\n");
    return true;
}

void print_residue(const int32_t* digits, int p, int n)
{
    const uint64_t low = residue_low_bits(digits, p, n);
    std::printf("M%d, 0x%016llx,", p, static_cast<unsigned long long>(low));
    std::printf(" n = %dK, %s", n / 1024, version_string);
}

void print_stage1_progress(int i, const int32_t* digits, int p, int n, int length, float max_err, int done,
                           timer_value now, timer_value* interval_start)
{
    std::printf("Iteration %d ", i);
    print_residue(digits, p, n);
    timer_value start = *interval_start;
    *interval_start = read_timer();
    int elapsed = now.seconds - start.seconds;
    std::printf(" err = %5.5f (", static_cast<double>(max_err));
    print_duration(stdout, elapsed);
    int64_t us = int64_t(elapsed) * 1000000 - start.microseconds + now.microseconds;
    std::printf(" real, %4.4f ms/iter, ETA ", us / 1000.0 / done);
    print_duration(stdout, static_cast<int>(double(int64_t(length - i) * us) / (done * 1e6)));
    std::printf(")\n");
    std::fflush(stdout);
}
