#include "stage2/stage2_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "checkpoint/checkpoint.h"
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/roundoff.h"
#include "report/progress.h"
#include "stage2/difference_table.h"
#include "stage2/pair_bitmap.h"
#include "stage2/plan.h"
#include "stage2/poly_stage2.h"
#include "stage2/residue_products.h"
#include "stage2/stored_plan.h"

namespace {

// One stage 2: its plan, pairs, tables, position and counters.
struct stage2_run {
    int p;
    int n;
    int32_t* host_digits;
    uint32_t* record;
    checkpoint_trailer trailer;  // the record's, written into it with every checkpoint and at the end
    int b1, b2;             // the bounds asked
    float err;
    stage2_end end;         // set when an error ends it
    stage2_plan plan;
    pair_bitmap map;
    // The engine's residue buffer: the base while a pass is set up, then the accumulator.
    double* work;
    stage2_tables tables;
    bool resumed;           // plan and position come from a stage 2 checkpoint
    bool restarted;         // the stored stage 2 fields were unusable: the accumulator starts again from x
    int K;                  // first relative prime of the pass
    int L;                  // relative primes in the pass
    int m;                  // current row
    long long pair_index;   // bit of the current row's first column of the pass
    int i;                  // transforms of this pass's row loop
    int i_last;
    int init_done;
    int main_done;
    double init_seconds;
    double main_seconds;
    double expected_init;
    double expected_main;
    timer_value mark;
    double schedule_t;
    double schedule_step;
    int next_checkpoint;
};

long long microseconds_between(timer_value from, timer_value to)
{
    return (long long)(to.seconds - from.seconds) * 1000000 + (to.microseconds - from.microseconds);
}

double seconds_between(timer_value from, timer_value to)
{
    return double(microseconds_between(from, to)) / 1e6;
}

// Time still to go for one kind of work from its expected and done transform counts.
double remaining_seconds(double expected, int done, double seconds)
{
    return done > 0 ? (expected / done - 1.0) * seconds : 0.0;
}

double per_transform_ms(long long microseconds, int transforms)
{
    return transforms > 0 ? double(microseconds) / 1000.0 / transforms : 0.0;
}

void clear_resume_fields(checkpoint_trailer& trailer)
{
    trailer.pass_start = 0;
    trailer.resume_row = 0;
    trailer.pair_index = 0;
    trailer.extra_init_transforms = 0;
}

void report_restart(stage2_run& s, const char* reason)
{
    std::fprintf(stderr, "The stage 2 checkpoint holds unusable stage 2 fields: %s. Restarting stage 2.\n", reason);
    s.restarted = true;
    s.resumed = false;
    clear_resume_fields(s.trailer);
}

// The plan of this run: planned afresh, or the checkpoint's. False when none fits.
bool settle_plan(stage2_run& s, int stage2_buffer_count)
{
    checkpoint_trailer& trailer = s.trailer;
    s.plan = choose_stage2_plan(s.b1, s.b2, g_settings.d2, g_settings.e2, stage2_buffer_count);
    if (!stage2_plan_found(s.plan, g_settings.d2, g_settings.e2, stage2_buffer_count)) return false;
    s.resumed = trailer.b2 != 0;
    char reason[200];
    if (s.resumed && !stored_stage2_fields_usable(trailer, reason, sizeof reason)) report_restart(s, reason);
    if (s.resumed) {
        s.plan = stage2_plan{trailer.b1, trailer.b2, trailer.d, trailer.e, trailer.nrp};
        // The result line names the bounds the stored plan covers.
        if (s.plan.b1 != s.b1 || s.plan.b2 != s.b2)
            std::printf("The stage 2 checkpoint covers B1=%d, B2=%d: these replace B1=%d, B2=%d.\n", s.plan.b1,
                        s.plan.b2, s.b1, s.b2);
    } else {
        trailer.b2 = s.plan.b2;
        trailer.d = s.plan.d;
        trailer.e = s.plan.e;
        trailer.nrp = s.plan.nrp;
        clear_resume_fields(trailer);
    }
    std::printf("Using b1 = %d, b2 = %d, d = %d, e = %d, nrp = %d\n", s.plan.b1, s.plan.b2, s.plan.d, s.plan.e,
                s.plan.nrp);
    std::fflush(stdout);
    return true;
}

void allocate_tables(stage2_run& s)
{
    void* slots = nullptr;
    void* table = nullptr;
    DEVICE_CHECK(device_malloc(&slots, sizeof(double) * size_t(s.plan.nrp) * size_t(s.n)));
    DEVICE_CHECK(device_malloc(&table, sizeof(double) * size_t(s.plan.e + 1) * size_t(s.n)));
    s.work = engine_take_residue_buffer();
    s.tables = stage2_tables{s.work, static_cast<double*>(table), static_cast<double*>(slots), s.plan.e, s.n};
}

int32_t* accumulator_digits(const stage2_run& s) { return g_transform.d_digits + s.n; }

void load_accumulator(stage2_run& s)
{
    const size_t bytes = sizeof(int32_t) * size_t(s.n);
    if (s.restarted) {
        DEVICE_CHECK(device_copy_on_device(accumulator_digits(s), g_transform.d_digits, bytes));
        return;
    }
    unpack_words(s.host_digits, s.record, s.p, s.n);
    balance_digits(s.host_digits, s.p, s.n);
    DEVICE_CHECK(device_copy_to_device(accumulator_digits(s), s.host_digits, bytes));
}

void restore_position(stage2_run& s)
{
    const checkpoint_trailer& trailer = s.trailer;
    s.K = trailer.pass_start;
    s.m = trailer.resume_row == 0 ? s.map.first_m : trailer.resume_row;
    s.pair_index = trailer.pair_index;
    s.init_done = s.main_done = 0;
    s.init_seconds = s.main_seconds = 0.0;
    if (s.K + trailer.resume_row > 0) {
        // The init count already holds the set-ups repeated after earlier resumes.
        s.init_done = trailer.init_transforms;
        s.main_done = trailer.main_transforms;
        s.init_seconds = trailer.init_seconds;
        s.main_seconds = trailer.main_seconds;
    }
}

void estimate_transforms(stage2_run& s)
{
    const int count = s.map.rel_prime_count, nrp = s.plan.nrp, e = s.plan.e;
    const int passes = (count + nrp - 1) / nrp;
    s.expected_init = double(passes) * init_cost(s.map.first_m, s.plan.d, e) + s.trailer.extra_init_transforms;
    for (int start = 0; start < count; start += nrp)
        s.expected_init += pass_init_cost(std::min(nrp, count - start), start, e, s.map.rp_gaps);
    s.expected_main = double(s.map.m_limit - s.map.first_m - 1) * passes * e + 2.0 * s.map.ones;
}

void fail(stage2_run& s, stage2_end end) { s.end = end; }

// Neither a failure nor a stop request has ended stage 2.
bool going(const stage2_run& s) { return s.end == stage2_complete && g_quitting == 0; }

// Stored only when the accumulator passed the round-off and known-bad checks.
void write_checkpoint_and_progress(stage2_run& s)
{
    const int p = s.p, n = s.n;
    checkpoint_trailer& trailer = s.trailer;
    // The slot holds the largest error since the last progress line, this row's included.
    s.err = engine_read_error();
    if (roundoff_too_large(s.err)) return fail(s, stage2_roundoff);
    DEVICE_CHECK(device_copy_to_host(s.host_digits, accumulator_digits(s), sizeof(int32_t) * size_t(n)));
    make_digits_nonnegative(s.host_digits, p, n);
    if (residue_known_bad(s.host_digits, p, n)) return fail(s, stage2_failed);
    pack_residue_words(s.host_digits, s.record, p, n);

    trailer.nrp = s.L;
    if (s.m < s.map.m_limit - 1) {
        trailer.pass_start = s.K;
        trailer.resume_row = s.m + 2;
        trailer.pair_index = int(s.pair_index);
    } else {
        trailer.pass_start = s.K + s.L;
        trailer.resume_row = s.map.first_m;
        trailer.pair_index = s.K + s.L;
    }
    const timer_value now = read_timer();
    trailer.init_transforms = s.init_done;
    trailer.main_transforms = s.main_done + s.i;
    trailer.init_seconds = int(s.init_seconds);
    s.main_seconds += seconds_between(s.mark, now);
    trailer.main_seconds = int(s.main_seconds);
    write_trailer(s.record, p, trailer);
    write_stage2_checkpoint(s.record, p);

    const int done = s.i - s.i_last;
    std::printf("Transforms: %5d ", done);
    print_residue(s.host_digits, p, n);
    std::printf(" err = %5.5f (", s.err);
    print_duration(stdout, now.seconds - s.mark.seconds);
    std::printf(" real, %4.4f ms/tran, ETA ", per_transform_ms(microseconds_between(s.mark, now), done));
    print_duration(stdout, int(remaining_seconds(s.expected_init, s.init_done, std::trunc(s.init_seconds)) +
                               remaining_seconds(s.expected_main, s.main_done + s.i, s.main_seconds)));
    std::printf(")\n");
    std::fflush(stdout);

    s.i_last = s.i;
    s.mark = now;
    decay_roundoff(&s.err);
}

// Reads the error when i has just crossed a multiple of 200 (within the last
// `window` transforms), else waits for the device when a polite interval was crossed.
void check_roundoff(stage2_run& s, int window)
{
    if (s.i % 200 < window || g_settings.CheckRoundoffAllIterations) {
        s.err = engine_read_error();
        if (roundoff_too_large(s.err)) fail(s, stage2_roundoff);
    } else if (g_settings.polite_on && g_settings.Polite > 0 && s.i % (2 * g_settings.Polite) < window) {
        DEVICE_SYNC_CHECK();
    }
}

// Rows whose end writes a checkpoint: about one per CheckpointIterations transforms,
// spread evenly over the pass so that its last row is one of them.
void start_schedule(stage2_run& s)
{
    const int first_m = s.map.first_m, m_limit = s.map.m_limit;
    const long long work = (long long)s.L * (s.map.ones / s.map.rel_prime_count) +
                           (long long)((m_limit - first_m) / 2) * s.plan.e;
    double checkpoints = std::floor(double(work) / g_settings.CheckpointIterations + 0.5);
    if (checkpoints == 0) checkpoints = 1;
    s.schedule_step = (m_limit - first_m + 1) / checkpoints;
    s.schedule_t = first_m - 2;
    while (int(s.schedule_t) < s.m) s.schedule_t += s.schedule_step;
    s.next_checkpoint = int(std::floor(s.schedule_t + 0.5)) | 1;
}

void advance_schedule(stage2_run& s)
{
    do {
        s.schedule_t += s.schedule_step;
        s.next_checkpoint = int(std::floor(s.schedule_t + 0.5)) | 1;
    } while (s.next_checkpoint <= s.m);
}

// The pass's values x^(r^e) into the slots and the row table at m, then the accumulator back into the work buffer.
void set_up_pass(stage2_run& s, bool first_setup)
{
    const int n = s.n;
    std::printf("Processing %d - %d of %d relative primes.\n", s.K + 1, s.K + s.L, s.map.rel_prime_count);
    std::printf("Initializing pass... ");
    std::fflush(stdout);

    engine_load_base(s.work, g_transform.d_digits);
    int setup = fill_rp_slots(s.tables, s.L, s.K, s.map.rp_gaps, &s.err);
    setup = init_table(s.tables, s.m, s.plan.d, setup, &s.err);
    engine_load_digits(n, s.work, accumulator_digits(s));

    s.init_done += setup;
    if (first_setup && (s.K > 0 || s.m > s.map.first_m)) {
        s.trailer.extra_init_transforms += setup;
        s.expected_init += setup;
    }
    s.err = engine_read_error();
    if (roundoff_too_large(s.err)) fail(s, stage2_roundoff);
    const timer_value now = read_timer();
    s.init_seconds += seconds_between(s.mark, now);
    if (going(s)) {
        std::printf("done. transforms: %d, err = %0.5f, (%0.2f real, %0.4f ms/tran,  ETA ", setup, s.err,
                    seconds_between(s.mark, now), per_transform_ms(microseconds_between(s.mark, now), setup));
        if (s.K == 0 && s.m == s.map.first_m)
            std::printf("NA");
        else
            print_duration(stdout, int(remaining_seconds(s.expected_main, s.main_done, s.main_seconds) +
                                       remaining_seconds(s.expected_init, s.init_done, s.init_seconds)));
    }
    std::printf(")\n");
    std::fflush(stdout);
    s.mark = now;
}

// One row: the accumulator times x^((m d)^e) - x^(r^e) for the selected columns,
// then the table moves on to the next row.
void process_row(stage2_run& s)
{
    const int n = s.n;
    const double* row_value = table_entry(s.tables, 0);
    long long last = -1;
    for (int k = s.L - 1; k >= 0 && last < 0; --k)
        if (pair_selected(s.map, s.pair_index + k)) last = s.pair_index + k;

    for (int k = 0; k < s.L; ++k) {
        const long long j = s.pair_index + k;
        if (!pair_selected(s.map, j)) continue;
        // Integer digits only at the row's last product: a checkpoint at any row end then sees the accumulator.
        engine_multiply_digits(s.work, row_value, s.tables.d_rp_slots + size_t(k) * size_t(n), s.err,
                               j == last ? accumulator_digits(s) : nullptr);
        s.i += 2;
        check_roundoff(s, 1);
    }
    s.pair_index += s.map.rel_prime_count;

    if (going(s)) {
        if (s.m < s.map.m_limit - 1) s.i = step_table(s.tables, s.m + 2, s.i, &s.err);
        check_roundoff(s, 2 * s.plan.e);
    }
    // A stop request arriving after an error must not store the failed state.
    if ((s.m == s.next_checkpoint || g_quitting != 0) && s.end == stage2_complete) {
        advance_schedule(s);
        write_checkpoint_and_progress(s);
    }
}

void run_pass(stage2_run& s, bool first_setup)
{
    set_up_pass(s, first_setup);
    s.i = 0;
    s.i_last = 0;
    start_schedule(s);
    for (; s.m < s.map.m_limit && going(s); s.m += 2) process_row(s);
}

// The caller reports an error's end: it may go on at another length.
void finish(stage2_run& s)
{
    if (s.end == stage2_complete) {
        if (g_quitting == 0)
            std::printf("Stage 2 complete, %d transforms, estimated total time = ", s.main_done + s.init_done);
        else
            std::printf("Quitting, estimated time spent = ");
        print_duration(stdout, int(std::trunc(s.init_seconds) + s.main_seconds));
        std::printf("\n");
    }
    std::fflush(stdout);
    DEVICE_CHECK(device_free(s.tables.d_diff_table));
    DEVICE_CHECK(device_free(s.tables.d_rp_slots));
    release_pair_bitmap(&s.map);
}

}  // namespace

stage2_end run_stage2(int32_t* host_digits, uint32_t* record, int p, int n, int stage2_buffer_count, float* err,
                      stage2_plan* plan)
{
    poly_plan poly{};
    if (poly_route_runs(record, p, plan->b1, plan->b2, stage2_buffer_count, *err, &poly))
        return run_poly_stage2(host_digits, record, p, n, poly, err, plan);
    stage2_run s{};
    s.p = p;
    s.b1 = plan->b1;
    s.b2 = plan->b2;
    s.n = n;
    s.host_digits = host_digits;
    s.record = record;
    s.trailer = read_trailer(record, p);
    s.err = *err;
    s.end = stage2_complete;

    if (!settle_plan(s, stage2_buffer_count)) return stage2_failed;
    s.map = build_pair_bitmap(s.plan);
    allocate_tables(s);
    load_accumulator(s);
    restore_position(s);
    estimate_transforms(s);

    s.mark = read_timer();
    const int count = s.map.rel_prime_count;
    s.L = std::min(s.plan.nrp, count - s.K);
    for (bool first_setup = true; s.K < count; first_setup = false) {
        run_pass(s, first_setup);
        s.K += s.L;
        s.m = s.map.first_m;
        s.main_done += s.i;
        s.pair_index = s.K;
        std::printf("\n");
        if (s.K >= count || !going(s)) break;
        s.L = std::min(count - s.K, s.L);
    }
    finish(s);
    write_trailer(record, p, s.trailer);
    *err = s.err;
    *plan = s.plan;
    if (s.end == stage2_complete && g_quitting != 0) s.end = stage2_stopped;
    return s.end;
}
