// FFT plans of the CPU backend: FFTW 3, +1 direction (FFTW_BACKWARD), threaded
// through FFTW's OpenMP interface. Planning effort is bounded by a time limit and
// the wisdom is kept in a file beside the per-device tables, so a run pays for
// measuring a length only once per machine.
#include "engine/device/device.h"

#include <fftw3.h>
#include <omp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int fft_invalid_plan = 1;
constexpr int fft_alloc_failed = 2;
constexpr int fft_setup_failed = 7;
constexpr int fft_invalid_size = 8;

// Seconds FFTW may spend planning one transform.
constexpr double planning_time_limit = 5.0;

// Shorter transforms run on one core: waking a team of threads costs more than
// they save, and on a busy machine far more.
constexpr int threaded_points = 1 << 14;

bool g_fftw_ready = false;
std::string g_wisdom_file;

unsigned planner_flags()
{
    const char* effort = std::getenv("TORVEL_FFT_EFFORT");
    if (effort && std::strcmp(effort, "estimate") == 0) return FFTW_ESTIMATE;
    return FFTW_MEASURE;
}

void prepare_fftw()
{
    if (g_fftw_ready) return;
    g_fftw_ready = true;
    fftw_init_threads();
    fftw_set_timelimit(planning_time_limit);
    device_properties props;
    device_get_properties(&props, 0);
    for (const char* c = props.name; *c; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c))) g_wisdom_file += *c;
    g_wisdom_file += "_fftw_wisdom.txt";
    fftw_import_wisdom_from_filename(g_wisdom_file.c_str());
}

}  // namespace

struct fft_plan_record {
    int points;
    int alignment;             // fftw_alignment_of of the planning arrays
    fftw_plan plans[2][2];     // [unaligned][out of place], made on first use
};

namespace {

fftw_plan make_plan(int points, bool in_place, bool unaligned)
{
    fftw_complex* a = fftw_alloc_complex(points);
    fftw_complex* b = in_place ? a : fftw_alloc_complex(points);
    if (!a || !b) {
        fftw_free(a);
        if (b != a) fftw_free(b);
        return nullptr;
    }
    const unsigned flags = planner_flags() | (unaligned ? FFTW_UNALIGNED : 0);
    fftw_plan_with_nthreads(points >= threaded_points ? omp_get_max_threads() : 1);
    fftw_plan plan = fftw_plan_dft_1d(points, a, b, FFTW_BACKWARD, flags);
    fftw_free(a);
    if (b != a) fftw_free(b);
    if (plan && !(flags & FFTW_ESTIMATE)) fftw_export_wisdom_to_filename(g_wisdom_file.c_str());
    return plan;
}

}  // namespace

int fft_plan_create(fft_plan* plan, int points)
{
    *plan = nullptr;
    if (points <= 0) return fft_invalid_size;
    prepare_fftw();
    fftw_complex* probe = fftw_alloc_complex(1);
    if (!probe) return fft_alloc_failed;
    fft_plan_record* record = new fft_plan_record{points, fftw_alignment_of(reinterpret_cast<double*>(probe)), {{nullptr, nullptr}, {nullptr, nullptr}}};
    fftw_free(probe);
    record->plans[0][0] = make_plan(points, true, false);
    if (!record->plans[0][0]) {
        delete record;
        return fft_setup_failed;
    }
    *plan = record;
    return 0;
}

int fft_execute(fft_plan plan, double* in, double* out)
{
    if (!plan) return fft_invalid_plan;
    const bool unaligned = fftw_alignment_of(in) != plan->alignment || fftw_alignment_of(out) != plan->alignment;
    const bool out_of_place = in != out;
    fftw_plan& p = plan->plans[unaligned][out_of_place];
    if (!p) p = make_plan(plan->points, !out_of_place, unaligned);
    if (!p) return fft_setup_failed;
    fftw_execute_dft(p, reinterpret_cast<fftw_complex*>(in), reinterpret_cast<fftw_complex*>(out));
    return 0;
}

int fft_plan_destroy(fft_plan plan)
{
    if (!plan) return fft_invalid_plan;
    for (auto& row : plan->plans)
        for (fftw_plan p : row)
            if (p) fftw_destroy_plan(p);
    delete plan;
    return 0;
}
