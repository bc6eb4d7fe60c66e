// FFT plans of the CPU backend: FFTW 3, +1 direction (FFTW_BACKWARD), threaded
// through FFTW's threads interface, whose jobs run on the work pool. Plans are kept
// as wisdom in a file beside the per-device tables, so a machine pays for planning a
// length once per thread count.
//
// A plan is made when the first transform of its record runs: where the CPU squaring
// does the work, an engine holds a record it never plans. The first run of a length
// measures its plan within a bounded time. A plan that has
// then run long is tuned once: patient plans, in place and out of place (with a copy
// back, which multi-threaded transforms of large lengths can repay), are timed
// against the plan in use, interleaved, and the fastest is kept. A plan made on a
// loaded machine can come out slower than the one it would replace; then the old
// wisdom is restored, and a later long run tries again.
//
// TORVEL_FFT_EFFORT: "estimate" plans without measuring and keeps no wisdom (tests);
// "patient" tunes every plan when it is made.
#include "engine/device/device.h"
#include "engine/device/work_pool.h"

#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int fft_invalid_plan = 1;
constexpr int fft_alloc_failed = 2;
constexpr int fft_setup_failed = 7;
constexpr int fft_invalid_size = 8;

// Seconds the first run of a length may spend measuring one plan. FFTW's planner
// rises through estimate, measure and patient until its time runs out, then keeps
// the last level it finished.
constexpr double first_plan_time_limit = 30.0;
// Seconds one patient plan may take, and the seconds of transforms a plan must have
// run before tuning it pays: the tuning then costs a small part of the run.
constexpr double patient_plan_time_limit = 600.0;
constexpr double tune_after_seconds = 3000.0;
// Timed rounds of each candidate when plans are compared, and the time a round lasts.
constexpr int comparison_rounds = 7;
constexpr double comparison_round_seconds = 0.05;
// Lengths from which planning may take long enough to say so.
constexpr int announced_points = 1 << 18;

// Shorter transforms run on one core: waking a team of threads costs more than
// they save, and on a busy machine far more.
constexpr int threaded_points = 1 << 14;

enum planning_effort { effort_estimate, effort_measure, effort_patient };

bool g_fftw_ready = false;
std::string g_wisdom_file;
planning_effort g_effort = effort_measure;

// FFTW's threaded plans hand their jobs to this loop, so that they run on the work
// pool like everything else, not on a second team of threads.
void run_fftw_jobs(void* (*work)(char*), char* job_data, size_t job_size, int jobs, void*)
{
    work_pool_run(jobs, [&](int j) { work(job_data + size_t(j) * job_size); });
}

void prepare_fftw()
{
    if (g_fftw_ready) return;
    g_fftw_ready = true;
    const char* effort = std::getenv("TORVEL_FFT_EFFORT");
    if (effort && std::strcmp(effort, "estimate") == 0) g_effort = effort_estimate;
    if (effort && std::strcmp(effort, "patient") == 0) g_effort = effort_patient;
    fftw_init_threads();
    fftw_threads_set_callback(run_fftw_jobs, nullptr);
    device_properties props;
    device_get_properties(&props, 0);
    for (const char* c = props.name; *c; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c))) g_wisdom_file += *c;
    g_wisdom_file += "_fftw_wisdom.txt";
    if (g_effort != effort_estimate) fftw_import_wisdom_from_filename(g_wisdom_file.c_str());
}

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int plan_threads(int points) { return points >= threaded_points ? omp_get_max_threads() : 1; }

}  // namespace

struct fft_plan_record {
    int points;
    int alignment;             // fftw_alignment_of of the planning arrays
    fftw_plan plans[2][2];     // [unaligned][out of place], made on first use
    // Set when aligned in-place requests run out of place into it and copy back.
    fftw_complex* scratch;
    double transform_seconds;  // spent in aligned in-place requests while not yet tuned
    bool tuned;
};

namespace {

// A plan on arrays of the record's alignment; null when FFTW made none (with
// FFTW_WISDOM_ONLY: when the wisdom holds none at that effort).
fftw_plan make_plan(int points, bool in_place, bool unaligned, unsigned flags, double time_limit)
{
    fftw_complex* a = fftw_alloc_complex(points);
    fftw_complex* b = in_place ? a : fftw_alloc_complex(points);
    fftw_plan plan = nullptr;
    if (a && b) {
        fftw_set_timelimit(time_limit);
        fftw_plan_with_nthreads(plan_threads(points));
        plan = fftw_plan_dft_1d(points, a, b, FFTW_BACKWARD, flags | (unaligned ? FFTW_UNALIGNED : 0));
    }
    fftw_free(a);
    if (b != a) fftw_free(b);
    return plan;
}

unsigned measured_flags() { return g_effort == effort_estimate ? FFTW_ESTIMATE : FFTW_MEASURE; }

void save_wisdom()
{
    if (g_effort != effort_estimate) fftw_export_wisdom_to_filename(g_wisdom_file.c_str());
}

// The plan for a request not served by the aligned in-place plan.
fftw_plan other_plan(int points, bool in_place, bool unaligned)
{
    fftw_plan plan = make_plan(points, in_place, unaligned, measured_flags(), first_plan_time_limit);
    if (plan) save_wisdom();
    return plan;
}

void copy_points(fftw_complex* to, const fftw_complex* from, int points)
{
    const long doubles = 2L * points;
    double* t = reinterpret_cast<double*>(to);
    const double* f = reinterpret_cast<const double*>(from);
    work_pool_ranges(doubles, 2L * threaded_points,
                     [&](long begin, long end) { std::memcpy(t + begin, f + begin, sizeof(double) * (end - begin)); });
}

// One way to serve an aligned in-place request: a plan, in place or out of place
// into scratch and back.
struct candidate {
    fftw_plan plan;
    bool out_of_place;
};

void run_candidate(const candidate& c, fftw_complex* data, fftw_complex* scratch, int points)
{
    if (!c.out_of_place) {
        fftw_execute_dft(c.plan, data, data);
        return;
    }
    fftw_execute_dft(c.plan, data, scratch);
    copy_points(data, scratch, points);
}

// Index of the fastest candidate: rounds of each in turn, so that a load on the
// machine falls on all of them, compared by their median round. The data are zeros,
// which no transform changes: the time of a transform does not depend on its values.
int fastest(const candidate* candidates, int count, int points)
{
    if (count == 1) return 0;
    fftw_complex* data = fftw_alloc_complex(points);
    fftw_complex* scratch = fftw_alloc_complex(points);
    int best = 0;
    if (data && scratch) {
        std::memset(data, 0, sizeof(fftw_complex) * size_t(points));
        // Transforms per round, from one timed run of the first candidate.
        double start = seconds_now();
        run_candidate(candidates[0], data, scratch, points);
        const double once = std::max(seconds_now() - start, 1e-9);
        const int repeats = std::max(1, std::min(1000, int(comparison_round_seconds / once)));
        double rounds[3][comparison_rounds];
        for (int r = 0; r < comparison_rounds; ++r)
            for (int c = 0; c < count; ++c) {
                start = seconds_now();
                for (int k = 0; k < repeats; ++k) run_candidate(candidates[c], data, scratch, points);
                rounds[c][r] = seconds_now() - start;
            }
        double best_median = 0;
        for (int c = 0; c < count; ++c) {
            std::sort(rounds[c], rounds[c] + comparison_rounds);
            const double median = rounds[c][comparison_rounds / 2];
            if (c == 0 || median < best_median) {
                best = c;
                best_median = median;
            }
        }
    }
    fftw_free(data);
    fftw_free(scratch);
    return best;
}

// Makes candidates[winner] the way aligned in-place requests run and releases the
// other candidates; a slot of the record they held is made again when it is needed.
void adopt(fft_plan_record* record, const candidate* candidates, int count, int winner)
{
    const candidate w = candidates[winner];
    for (int c = 0; c < count; ++c) {
        if (c == winner) continue;
        for (auto& row : record->plans)
            for (fftw_plan& slot : row)
                if (slot == candidates[c].plan) slot = nullptr;
        fftw_destroy_plan(candidates[c].plan);
    }
    fftw_plan& slot = record->plans[0][w.out_of_place];
    if (slot && slot != w.plan) fftw_destroy_plan(slot);
    slot = w.plan;
    if (w.out_of_place) {
        if (!record->scratch) record->scratch = fftw_alloc_complex(record->points);
    } else {
        fftw_free(record->scratch);
        record->scratch = nullptr;
    }
    // Without room for the scratch, an in-place plan serves.
    if (!record->scratch && !record->plans[0][0])
        record->plans[0][0] = make_plan(record->points, true, false, measured_flags(), first_plan_time_limit);
}

// The candidate aligned in-place requests run with now.
candidate current(const fft_plan_record* record)
{
    if (record->scratch) return {record->plans[0][1], true};
    return {record->plans[0][0], false};
}

// Patient plans in place and, with several threads, out of place, timed against
// the plan in use; the fastest stays, and the wisdom of the others goes.
void tune(fft_plan_record* record)
{
    record->tuned = true;
    const int points = record->points;
    const int threads = plan_threads(points);
    std::printf("Tuning the FFT of %d points on %d threads (at most %.0f s, once per length; kept in %s).\n", points,
                threads, (threads > 1 ? 2 : 1) * patient_plan_time_limit, g_wisdom_file.c_str());
    std::fflush(stdout);
    char* old_wisdom = fftw_export_wisdom_to_string();
    candidate candidates[3] = {current(record)};
    int count = 1;
    for (const bool out_of_place : {false, true}) {
        if (out_of_place && threads == 1) continue;
        fftw_plan p = make_plan(points, !out_of_place, false, FFTW_PATIENT, patient_plan_time_limit);
        if (p) candidates[count++] = {p, out_of_place};
    }
    const int winner = fastest(candidates, count, points);
    const bool kept_old = winner == 0;
    adopt(record, candidates, count, winner);
    if (kept_old && old_wisdom) {
        fftw_forget_wisdom();
        fftw_import_wisdom_from_string(old_wisdom);
    }
    if (old_wisdom) std::free(old_wisdom);
    save_wisdom();
    std::printf(kept_old ? "The FFT plan in use stays: the tuned plans were not faster.\n"
                         : "Tuned FFT plan in use (%s).\n",
                candidates[winner].out_of_place ? "out of place" : "in place");
    std::fflush(stdout);
}

// The aligned in-place way of a new record: patient plans an earlier tuning kept, the
// faster of them; otherwise a plan measured within the first-run limit.
bool make_first_plans(fft_plan_record* record)
{
    const int points = record->points;
    if (g_effort == effort_estimate) {
        record->plans[0][0] = make_plan(points, true, false, FFTW_ESTIMATE, first_plan_time_limit);
        record->tuned = true;
        return record->plans[0][0] != nullptr;
    }
    candidate kept[2];
    int count = 0;
    for (const bool out_of_place : {false, true}) {
        fftw_plan p = make_plan(points, !out_of_place, false, FFTW_PATIENT | FFTW_WISDOM_ONLY, first_plan_time_limit);
        if (p) kept[count++] = {p, out_of_place};
    }
    if (count > 0) {
        adopt(record, kept, count, fastest(kept, count, points));
        record->tuned = true;
        return current(record).plan != nullptr;
    }
    fftw_plan known = make_plan(points, true, false, FFTW_MEASURE | FFTW_WISDOM_ONLY, first_plan_time_limit);
    if (!known && points >= announced_points) {
        std::printf("Planning the FFT of %d points (at most %.0f s, once per length and thread count).\n", points,
                    first_plan_time_limit);
        std::fflush(stdout);
    }
    record->plans[0][0] = known ? known : make_plan(points, true, false, FFTW_MEASURE, first_plan_time_limit);
    if (!known) save_wisdom();
    if (record->plans[0][0] && g_effort == effort_patient) tune(record);
    return current(record).plan != nullptr;
}

}  // namespace

int fft_plan_create(fft_plan* plan, int points)
{
    *plan = nullptr;
    if (points <= 0) return fft_invalid_size;
    prepare_fftw();
    fftw_complex* probe = fftw_alloc_complex(1);
    if (!probe) return fft_alloc_failed;
    fft_plan_record* record = new fft_plan_record{
        points, fftw_alignment_of(reinterpret_cast<double*>(probe)), {{nullptr, nullptr}, {nullptr, nullptr}},
        nullptr, 0.0, false};
    fftw_free(probe);
    *plan = record;
    return 0;
}

int fft_execute(fft_plan plan, double* in, double* out)
{
    if (!plan) return fft_invalid_plan;
    const bool unaligned = fftw_alignment_of(in) != plan->alignment || fftw_alignment_of(out) != plan->alignment;
    const bool out_of_place = in != out;
    fftw_complex* const from = reinterpret_cast<fftw_complex*>(in);
    fftw_complex* const to = reinterpret_cast<fftw_complex*>(out);
    if (unaligned || out_of_place) {
        fftw_plan& p = plan->plans[unaligned][out_of_place];
        if (!p) p = other_plan(plan->points, !out_of_place, unaligned);
        if (!p) return fft_setup_failed;
        fftw_execute_dft(p, from, to);
        return 0;
    }
    if (!current(plan).plan && !make_first_plans(plan)) return fft_setup_failed;
    const double start = plan->tuned ? 0.0 : seconds_now();
    run_candidate(current(plan), from, plan->scratch, plan->points);
    if (!plan->tuned) {
        plan->transform_seconds += seconds_now() - start;
        if (plan->transform_seconds >= tune_after_seconds) tune(plan);
    }
    return 0;
}

int fft_plan_destroy(fft_plan plan)
{
    if (!plan) return fft_invalid_plan;
    for (auto& row : plan->plans)
        for (fftw_plan p : row)
            if (p) fftw_destroy_plan(p);
    fftw_free(plan->scratch);
    delete plan;
    return 0;
}
