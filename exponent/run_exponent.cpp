#include "exponent/run_exponent.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/thread_benchmark.h"
#include "bounds/bounds.h"
#include "checkpoint/checkpoint.h"
#include "checkpoint/residue_check.h"
#include "common/run_settings.h"
#include "common/stop_signal.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "engine/roundoff.h"
#include "report/gcd_report.h"
#include "report/progress.h"
#include "stage1/stage1_exponent.h"
#include "stage2/plan.h"
#include "stage2/poly_stage2.h"
#include "stage2/stage2_loop.h"
#include "stage2/stored_plan.h"

namespace {

// Everything one call of run_exponent carries from set-up to clean-up.
struct stage1_run {
    int p;
    int b1, b2;     // the bounds in force: the assignment's, chosen, or a checkpoint's
    int n;
    int i;          // next iteration, 1-based
    int stage;
    int length;     // stage 1 iterations L; 0 outside stage 1
    uint32_t* exponent_bits;
    uint32_t* record;
    int32_t* digits;
    int total_time;
    int seg_start;
    timer_value interval_start;
    int first_interval_offset;
    float max_err;
    size_t free_bytes;
    int stage2_buffer_count;
    bool automatic_length;  // no length was given: round-off moves the run to a longer one
    int length_steps;       // longer lengths taken so far
    // The newest stage 1 record that passed the Jacobi check, or the start: the place to go
    // back to. After stage 1 it is the stage 1 result, the base stage 2 is set up from.
    uint32_t* verified;
    bool repeating;          // the run went back after a failed check and has not passed one since
    bool checked_once;
    double check_seconds;    // duration of the last check
    double last_check_end;   // when it ended
    bool stage1_completed;   // the stage 1 result was verified and stored in this run
    int length_request;      // table places the keys asked to move, taken at the next checkpoint
    int next_stage;
};

// The most longer lengths one exponent takes after round-off before it gives up.
constexpr int max_length_steps = 2;
// The Jacobi checks may cost about this share of the stage 1 time.
constexpr double check_time_share = 0.01;

enum step_end { step_on, step_stopped, step_failed, step_restarted };

int record_words(int p) { return residue_word_count(p) + checkpoint_trailer_words; }

void copy_record(uint32_t* to, const uint32_t* from, int p)
{
    std::memcpy(to, from, sizeof(uint32_t) * size_t(record_words(p)));
}

int stored_iteration(const uint32_t* record, int p) { return read_trailer(record, p).iteration; }

double timer_seconds(timer_value t) { return t.seconds + t.microseconds / 1e6; }

// Buffers of n doubles that fit in `free_bytes` after UnusedMem and the CPU squaring's
// own buffers (made at its first step), less `held` buffers; negative when none fit.
int64_t buffers_within(size_t free_bytes, int n, int held)
{
    const uint64_t reserve = (uint64_t(g_settings.UnusedMem) << 20) + engine_path_bytes(n);
    if (reserve >= free_bytes) return -1;
    return int64_t((uint64_t(free_bytes) - reserve) / n / 8) - held;
}

// Buffers of n doubles stage 2 may use: what was free before the engine after UnusedMem,
// less the 7 the engine and stage 2 hold anyway, and never more than is free once the
// engine, its transform plan and the plan's work area exist. A reserve larger than the
// free memory leaves the minimum.
int stage2_budget(size_t free_before_engine, size_t free_after_engine, int n)
{
    if (g_settings.nrp2 != 0) return g_settings.nrp2 > 4 ? g_settings.nrp2 : 4;
    int64_t buffers = std::min(buffers_within(free_before_engine, n, 7), buffers_within(free_after_engine, n, 0));
    if (buffers > INT_MAX) buffers = INT_MAX;
    return buffers > 4 ? static_cast<int>(buffers) : 4;
}

// The budget once the engine is set up, with what the set-up took.
int stage2_budget_after_setup(const stage1_run& run)
{
    size_t free_after = 0, total_bytes = 0;
    DEVICE_CHECK(device_memory_info(&free_after, &total_bytes));
    const size_t taken = run.free_bytes > free_after ? run.free_bytes - free_after : 0;
    std::printf("The engine takes %zuM of GPU memory (buffers, FFT plan and its work area); %zuM is free.\n",
                taken >> 20, free_after >> 20);
    return stage2_budget(run.free_bytes, free_after, run.n);
}

void settle_bounds(stage1_run& run)
{
    const assignment& a = g_assignment;
    double probability = 0;
    // A bound below 1 counts as not given.
    if (a.b1 <= 0 || a.b2 <= 0) {
        bounds_choice choice = choose_bounds(run.p, a.tf_depth, a.tests_saved, run.stage2_buffer_count);
        run.b1 = choice.b1;
        run.b2 = choice.b2;
        probability = choice.probability;
    }
    if (a.b1 > 0) run.b1 = a.b1;
    if (a.b2 > 0) run.b2 = a.b2;
    if (a.b1 <= 0 && a.b2 <= 0)
        std::printf("Selected B1=%d, B2=%d, %0.3g%% chance of finding a factor\n", run.b1, run.b2,
                    probability * 100);

    // A checkpoint's B1 fixes the exponent bits its iteration counter indexes.
    const int stored_b1 = read_trailer(run.record, run.p).b1;
    if (stored_b1 != 0) {
        run.b1 = stored_b1;
        std::printf("Using B1 = %d from savefile.\n", run.b1);
    } else {
        change_trailer(run.record, run.p, [&](checkpoint_trailer& t) { t.b1 = run.b1; });
    }
    if (run.b2 > 1000000000) std::printf("WARNING:  Expected failure with B2 > %d!\n", 1000000000);
}

// A bound the assignment gives is what its result must cover. A checkpoint that covers
// less cannot answer for it: stage 1 then starts over. (A bound the program chose is its
// own preference, and a checkpoint's bound stands: a choice made again with other free
// memory must not throw days of work away.)
void drop_record_below_asked_b1(stage1_run& run)
{
    const int stored = read_trailer(run.record, run.p).b1, asked = g_assignment.b1;
    if (stored == 0 || asked <= 0 || stored >= asked) return;
    std::printf("The stage 1 checkpoint of M%d covers B1 = %d, less than the B1 = %d asked: stage 1 starts over.\n",
                run.p, stored, asked);
    make_fresh_record(run.record, run.p);
}

// As for B1: a stage 2 checkpoint that reaches less far than the B2 asked is set aside,
// and stage 2 starts over from the stage 1 result.
void drop_stage2_record_below_asked_b2(stage1_run& run)
{
    const int stored = read_trailer(run.record, run.p).b2, asked = g_assignment.b2;
    if (asked <= 0 || stored >= asked) return;
    std::printf("The stage 2 checkpoint of M%d covers B2 = %d, less than the B2 = %d asked: stage 2 starts over.\n",
                run.p, stored, asked);
    copy_record(run.record, run.verified, run.p);
}

// Stopped: a stop request came during a long set-up step (the checkpoint checks, the block
// sizes' measurement, the bounds, the exponent's build); no stage has started. Refused: the
// length, the engine, the stage 2 plan or the stage 1 exponent cannot be had, said in one
// line, before any stage starts.
enum set_up_end { set_up_ready, set_up_stopped, set_up_refused };

set_up_end set_up(stage1_run& run)
{
    install_stop_handler();
    size_t total_bytes = 0;
    DEVICE_CHECK(device_memory_info(&run.free_bytes, &total_bytes));
    std::printf("CUDA reports %zuM of %zuM GPU memory free.\n", run.free_bytes >> 20, total_bytes >> 20);
    // The lines so far show before the steps that may take long: the checks, the bounds, the exponent.
    std::fflush(stdout);

    const fft_length_request asked = fft_length_request_of(g_assignment.fft_length);
    run.automatic_length = asked.kind == length_automatic;
    run.record = read_stage1_checkpoint(run.p);
    if (g_quitting != 0) return set_up_stopped;
    drop_record_below_asked_b1(run);
    run.n = choose_fft_length(run.p, read_trailer(run.record, run.p).fft_length, asked);
    if (!fft_length_usable(run.p, run.n, run.free_bytes)) return set_up_refused;
    if (!settle_thread_settings(run.n, g_settings.DeviceNumber)) return set_up_stopped;
    run.digits = engine_setup(run.record, run.p, run.n, &run.i, &run.stage, &run.total_time);
    if (!run.digits) return set_up_refused;
    // Before a stage 2 checkpoint takes the record's place.
    run.verified = new uint32_t[record_words(run.p)];
    copy_record(run.verified, run.record, run.p);
    if (run.stage == stage_two && read_stage2_checkpoint(run.record, run.p, stored_stage2_fields_usable)) {
        run.b1 = read_trailer(run.record, run.p).b1;
        drop_stage2_record_below_asked_b2(run);
    }
    // After a stop during the reads a file may have gone unjudged: no stage may start and overwrite it.
    if (g_quitting != 0) return set_up_stopped;

    run.stage2_buffer_count = stage2_budget_after_setup(run);
    uint64_t stage2_bytes = (uint64_t(run.stage2_buffer_count) * 8 + 56) * uint64_t(run.n) + engine_path_bytes(run.n);
    std::printf("Using up to %zuM GPU memory.\n", static_cast<size_t>(stage2_bytes >> 20));
    if (run.free_bytes < stage2_bytes) std::printf("WARNING:  There may not be enough GPU memory for stage 2!\n");
    std::fflush(stdout);

    settle_bounds(run);
    if (g_quitting != 0) return set_up_stopped;
    if (run.b2 > run.b1 &&
        !stage2_plannable(run.b1, run.b2, g_settings.d2, g_settings.e2, run.stage2_buffer_count))
        return set_up_refused;
    // A fresh record takes its B1 from the bounds just settled.
    change_trailer(run.verified, run.p, [&](checkpoint_trailer& t) {
        if (t.b1 == 0) t.b1 = run.b1;
    });
    if (run.stage == stage_one) {
        run.exponent_bits = make_stage1_exponent(run.b1, run.p, &run.length);
        if (!run.exponent_bits) {
            if (g_quitting != 0) return set_up_stopped;
            std::fprintf(stderr, "B1 = %d is above the largest B1, %d.\n", run.b1, max_b1);
            return set_up_refused;
        }
    }

    run.interval_start = read_timer();
    run.seg_start = run.interval_start.seconds;
    if (run.i == 1) {
        std::printf("Starting stage 1 P-1, M%d, B1 = %d, B2 = %d, fft length = %dK\n", run.p, run.b1, run.b2,
                    run.n / 1024);
        std::printf("Doing %d iterations\n", run.length);
    } else if (run.stage == stage_one) {
        std::printf("Continuing stage 1 from a partial result of M%d fft length = %dK, iteration = %d\n", run.p,
                    run.n / 1024, run.i);
        run.first_interval_offset = (run.i - 1) % g_settings.CheckpointIterations;
    } else {
        std::printf("Continuing stage 2 from a partial result of M%d fft length = %dK\n", run.p, run.n / 1024);
    }
    std::fflush(stdout);
    return set_up_ready;
}

bool exponent_bit(const stage1_run& run, int j) { return (run.exponent_bits[j / 32] >> (j % 32)) & 1; }

// The copy waits for the device, so the residue is there once it returns.
void read_residue_digits(stage1_run& run)
{
    engine_read_digits(run.digits);
    make_digits_nonnegative(run.digits, run.p, run.n);
}

// The host digits as the record's residue, with the stage 1 trailer fields.
void fill_record(stage1_run& run, int next_iteration, int stage)
{
    change_trailer(run.record, run.p, [&](checkpoint_trailer& t) {
        t.exponent = run.p;
        t.fft_length = run.n;
        t.iteration = next_iteration;
        t.stage = stage;
        t.elapsed = run.total_time;
    });
    pack_residue_words(run.digits, run.record, run.p, run.n);
}

// The engine set up afresh at length n from the record: the residue words do not depend
// on the length, so a record of one length continues at any other.
bool restart_engine(stage1_run& run, int n)
{
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
    delete[] run.digits;
    run.digits = nullptr;
    engine_teardown();
    run.n = n;
    // A stop while a new length's block sizes are measured keeps those in force; the
    // loop then stops at its next step.
    settle_thread_settings(run.n, g_settings.DeviceNumber);
    int stage = 0;
    run.digits = engine_setup(run.record, run.p, run.n, &run.i, &stage, nullptr);
    if (!run.digits) return false;
    run.max_err = 0;
    run.stage2_buffer_count = stage2_budget_after_setup(run);
    run.interval_start = read_timer();
    run.first_interval_offset = (run.i - 1) % g_settings.CheckpointIterations;
    return true;
}

// The next longer length after round-off, 0 when the length was given or the steps are used up.
int length_after_roundoff(const stage1_run& run)
{
    if (!run.automatic_length || run.length_steps >= max_length_steps) return 0;
    return next_longer_fft_length(run.n);
}

// Round-off on iteration i: nothing of it is stored. On an automatically chosen length the
// run goes on from the last record at the next longer length.
step_end after_stage1_roundoff(stage1_run& run, float err)
{
    const int longer = g_quitting == 0 ? length_after_roundoff(run) : 0;
    if (longer == 0) {
        std::printf("Iteration = %d, err = %5.5g >= 0.40, quitting.\n", run.i, static_cast<double>(err));
        return g_quitting != 0 ? step_stopped : step_failed;
    }
    std::printf("Iteration = %d, err = %5.5g >= 0.40: continuing from iteration %d at fft length %dK.\n", run.i,
                static_cast<double>(err), stored_iteration(run.record, run.p), longer / 1024);
    std::fflush(stdout);
    run.length_steps++;
    return restart_engine(run, longer) ? step_restarted : step_failed;
}

// A correct residue after the record's iterations has the symbol (-1)^e of the exponent prefix
// done; the check's duration spaces the next one.
bool record_passes_jacobi(stage1_run& run, uint32_t* record)
{
    const timer_value start = read_timer();
    const int done = std::min(stored_iteration(record, run.p) - 1, run.length);
    const bool passes =
        residue_jacobi_symbol(record, run.p) == expected_stage1_symbol(run.exponent_bits, run.length, done);
    const timer_value end = read_timer();
    run.check_seconds = timer_seconds(end) - timer_seconds(start);
    run.last_check_end = timer_seconds(end);
    run.checked_once = true;
    return passes;
}

// Checks are spaced so that their time stays within the share of the run's time.
bool jacobi_check_due(const stage1_run& run)
{
    return !run.checked_once ||
           timer_seconds(read_timer()) - run.last_check_end >= run.check_seconds / check_time_share;
}

void keep_verified(stage1_run& run)
{
    copy_record(run.verified, run.record, run.p);
    run.repeating = false;
}

// The residue is wrong: go back to the newest record that passed and repeat from there,
// once.
step_end after_jacobi_failure(stage1_run& run, int iteration)
{
    if (run.repeating) {
        std::printf("Jacobi check failed again at iteration %d after going back: stopping M%d.\n", iteration, run.p);
        return step_failed;
    }
    run.repeating = true;
    const int back_to = stored_iteration(run.verified, run.p);
    std::printf("Jacobi check failed at iteration %d: the residue is wrong. Going back to iteration %d.\n", iteration,
                back_to);
    std::fflush(stdout);
    copy_record(run.record, run.verified, run.p);
    return restart_engine(run, run.n) ? step_restarted : step_failed;
}

// The periodic checkpoint of iteration i, stored only when the residue passed its checks.
step_end store_checkpoint(stage1_run& run, bool stopping, timer_value* now)
{
    read_residue_digits(run);
    if (residue_known_bad(run.digits, run.p, run.n)) return step_failed;
    *now = read_timer();
    run.total_time += now->seconds - run.seg_start;
    run.seg_start = now->seconds;
    fill_record(run, run.i + 1, run.stage);
    // A stop is no time for a long check; the file is checked when it is read again.
    if (!stopping && jacobi_check_due(run)) {
        if (!record_passes_jacobi(run, run.record)) return after_jacobi_failure(run, run.i);
        keep_verified(run);
    }
    write_stage1_checkpoint(run.record, run.p);
    return step_on;
}

void take_key(stage1_run& run)
{
    switch (handle_key()) {
    case key_longer_length: run.length_request++; break;
    case key_shorter_length: run.length_request--; break;
    case key_length_cancelled: run.length_request = 0; break;
    case key_no_request: break;
    }
}

// The length the keys asked for, from the checkpoint just written; from then on the
// length counts as given: round-off there stops the run instead of moving it.
step_end move_to_asked_length(stage1_run& run)
{
    const int target = fft_length_steps_away(run.n, run.length_request);
    run.length_request = 0;
    if (target == run.n || !fft_length_usable(run.p, target, run.free_bytes)) return step_on;
    std::printf("Continuing from iteration %d at fft length %dK, as asked.\n", stored_iteration(run.record, run.p),
                target / 1024);
    std::fflush(stdout);
    run.automatic_length = false;
    return restart_engine(run, target) ? step_restarted : step_failed;
}

// Iteration i squares and, when bit L - i of E is set, multiplies by 3: the bits are read
// from the top, so after iteration L the residue is 3^E.
step_end stage1_loop(stage1_run& run)
{
    const int ci = g_settings.CheckpointIterations;
    while (run.i <= run.length) {
        bool check = run.i % 100 == 0 || g_settings.CheckRoundoffAllIterations != 0;
        bool save = run.i % ci == 0 || run.i == run.length || check;
        // Every iteration whose digits may be stored has its error read.
        float err = engine_square_step(run.n, run.i, &run.max_err, save, exponent_bit(run, run.length - run.i), save);
        // A checkpoint needs integer digits, which only a saving step leaves on the device.
        if (g_quitting != 0 && !save) {
            run.i++;
            err = engine_square_step(run.n, run.i, &run.max_err, true, exponent_bit(run, run.length - run.i), true);
            save = true;
        }
        if (save && roundoff_too_large(err)) return after_stage1_roundoff(run, err);
        if (run.i % ci == 0 || g_quitting != 0) {
            const bool stopping = g_quitting != 0;
            timer_value now = {0, 0};
            const step_end end = store_checkpoint(run, stopping, &now);
            if (end != step_on) return end;
            if (stopping) {
                std::printf("Estimated time spent so far: ");
                print_duration(stdout, run.total_time);
                std::printf("\n\n");
                std::fflush(stdout);
                return step_stopped;
            }
            const int done = g_settings.CheckpointIterations - run.first_interval_offset;
            const bool measure_again =
                host_step_departs(run.n, 1000 * (timer_seconds(now) - timer_seconds(run.interval_start)) / done);
            print_stage1_progress(run.i, run.digits, run.p, run.n, run.length, run.max_err, done, now,
                                  &run.interval_start);
            decay_roundoff(&run.max_err);
            run.first_interval_offset = 0;
            if (measure_again) return restart_engine(run, run.n) ? step_restarted : step_failed;
            if (run.length_request != 0) {
                const step_end moved = move_to_asked_length(run);
                if (moved != step_on) return moved;
            }
        }
        if (g_settings.Interactive != 0 && g_quitting == 0 && run.i % 16 == 0 && key_waiting()) take_key(run);
        std::fflush(stdout);
        run.i++;
    }
    return step_on;
}

// Stage 1 has ended (now or in an earlier run): the result, checked, is stored with the
// next stage and printed.
step_end complete_stage1(stage1_run& run)
{
    read_residue_digits(run);
    if (residue_known_bad(run.digits, run.p, run.n)) return step_failed;
    timer_value now = read_timer();
    run.next_stage = g_settings.eb1 > run.b1 ? stage_b1_extension : run.b2 > run.b1 ? stage_two : stage_one;
    // The stored time is that of the last checkpoint; the final stretch only reaches the console.
    // A completed record holds L + 2 however often it is run again: readers refuse more.
    // It is stored as stage 1 until its GCD has found no factor: a record that names the next
    // stage always had its GCD, so a restart never skips it.
    fill_record(run, run.length + 2, stage_one);
    if (!record_passes_jacobi(run, run.record)) return after_jacobi_failure(run, run.length);
    keep_verified(run);
    write_stage1_checkpoint(run.record, run.p);
    delete[] run.exponent_bits;
    run.exponent_bits = nullptr;
    print_residue(run.digits, run.p, run.n);
    run.total_time += now.seconds - run.seg_start;
    std::printf("\nStage 1 complete, estimated total time = ");
    print_duration(stdout, run.total_time);
    std::printf("\nStarting stage 1 gcd.\n");
    std::fflush(stdout);
    run.stage1_completed = true;
    return step_on;
}

// Stage 1 to its checked result, going back as often as the checks allow.
step_end run_stage1(stage1_run& run)
{
    if (run.stage != stage_one) return step_on;
    // The record it starts from passed its checks when it was read. A symbol only tells about
    // the residue as it stands: any squaring after an error gives +1 again, so the checks
    // catch damage to stored and converted residues and errors of the last iteration before them.
    step_end end = step_on;
    for (;;) {
        if (end == step_on || end == step_restarted) end = stage1_loop(run);
        if (end == step_on) end = complete_stage1(run);
        if (end != step_restarted) return end;
    }
}

// Stage 2 set up afresh at a longer length: the engine from the stage 1 result, the
// record kept. A later start sets up from the stage 1 file: it names the new length.
// The run's round-off there is estimated from the one measured at the length it
// leaves, which the move was planned by: a single product measured at the new length
// shows less than the largest of many.
bool move_stage2_to_length(stage1_run& run, int longer)
{
    std::vector<uint32_t> stage2_record(run.record, run.record + record_words(run.p));
    copy_record(run.record, run.verified, run.p);
    const float error = run.max_err;
    const int from = run.n;
    if (!restart_engine(run, longer)) return false;
    run.max_err = product_error_at(error, run.p, from, run.n);
    change_trailer(run.verified, run.p, [&](checkpoint_trailer& t) { t.fft_length = run.n; });
    write_stage1_checkpoint(run.verified, run.p);
    copy_record(run.record, stage2_record.data(), run.p);
    return true;
}

// A polynomial stage 2's sums need more headroom than one product: on an automatically
// chosen length it moves up (at most as many places as round-off moves a run); a
// length given holds, and the plan fits it instead.
bool settle_stage2_length(stage1_run& run)
{
    for (int step = 0; step < max_length_steps && run.automatic_length; ++step) {
        const int longer =
            poly_longer_length(run.record, run.p, run.b1, run.b2, run.stage2_buffer_count, run.max_err);
        if (longer == 0) return true;
        if (!move_stage2_to_length(run, longer)) return false;
    }
    return true;
}

// Stage 2 from the record; round-off on an automatically chosen length continues from
// the last stage 2 record at a longer length, set up from the stage 1 result. The
// result lines name the length stage 2 ran at.
exponent_outcome stage2(stage1_run& run, exponent_result* result)
{
    std::printf("Starting stage 2.\n");
    std::fflush(stdout);
    stage2_plan plan = {};
    for (;;) {
        if (!settle_stage2_length(run)) return exponent_failed;
        float err = run.max_err;
        plan = stage2_plan{run.b1, run.b2, 0, 0, 0};
        const stage2_end end =
            run_stage2(run.digits, run.record, run.p, run.n, run.stage2_buffer_count, &err, &plan);
        if (end == stage2_stopped) return exponent_stopped;
        if (end == stage2_failed) return exponent_failed;
        if (end == stage2_complete) break;
        const int longer = g_quitting == 1 ? 0 : length_after_roundoff(run);
        if (longer == 0) {
            std::printf("err = %5.5g >= 0.40, quitting.\n", static_cast<double>(err));
            return g_quitting == 1 ? exponent_stopped : exponent_failed;
        }
        std::printf("err = %5.5g >= 0.40: continuing stage 2 from its last checkpoint at fft length %dK.\n",
                    static_cast<double>(err), longer / 1024);
        std::fflush(stdout);
        run.length_steps++;
        if (!move_stage2_to_length(run, longer)) return exponent_failed;
    }
    std::printf("Starting stage 2 gcd.\n");
    std::fflush(stdout);
    *result = exponent_result{2, false, "", plan.b1, plan.b2, true, plan.e, run.n};
    return report_gcd(run.record, run.p, 2, result) < 0 ? exponent_failed : exponent_finished;
}

// The stage 1 GCD of the stage 1 result. True when it ends the exponent: a factor, an
// error, or bounds that ask for no stage 2.
bool stage1_gcd_ends(stage1_run& run, exponent_result* result, exponent_outcome* outcome)
{
    const bool stage2_wanted = run.b2 > run.b1;
    // The console line shows the B2 still to come; the result lines the B1 covered.
    *result = exponent_result{1, false, "", run.b1, run.b2, false, g_settings.e2, run.n};
    const int gcd = report_gcd(run.verified, run.p, 1, result);
    result->b2 = run.b1;
    *outcome = gcd < 0 ? exponent_failed : exponent_finished;
    return gcd != 0 || !stage2_wanted;
}

exponent_outcome run_stages(stage1_run& run, exponent_result* result)
{
    const step_end end = run_stage1(run);
    if (end == step_stopped) return exponent_stopped;
    if (end == step_failed) return exponent_failed;
    // A record stored as "stage 2 due" had its stage 1 GCD before it was stored; that GCD
    // is the result again only when the bounds now ask for no stage 2.
    if (run.stage1_completed || run.b2 <= run.b1) {
        exponent_outcome outcome;
        if (stage1_gcd_ends(run, result, &outcome)) return outcome;
        if (run.stage1_completed) {
            // Stage 2's records carry the stage 1 fields of the record they grow from.
            change_trailer(run.record, run.p, [&](checkpoint_trailer& t) { t.stage = run.next_stage; });
            copy_record(run.verified, run.record, run.p);
            write_stage1_checkpoint(run.record, run.p);
            run.stage = run.next_stage;
        }
    }
    if (run.stage == stage_b1_extension) {
        std::printf("Here's where we put the b1 extension calls\n");
        run.stage = stage_two;
    }
    return stage2(run, result);
}

void release(stage1_run& run)
{
    delete[] run.exponent_bits;
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
    // No digits: a set-up at a longer length failed, and no engine is live.
    if (run.digits) engine_teardown();
    delete[] run.digits;
    delete[] run.record;
    delete[] run.verified;
}

}  // namespace

exponent_outcome run_exponent(int p, exponent_result* result)
{
    if (!checkpoint_files_readable(p)) return exponent_failed;
    stage1_run run = {};
    run.p = p;
    const set_up_end start = set_up(run);
    if (start == set_up_stopped) {
        release(run);
        return exponent_stopped;
    }
    const exponent_outcome outcome = start == set_up_refused ? exponent_failed : run_stages(run, result);
    if (outcome != exponent_stopped) std::printf("\n");
    std::fflush(stdout);
    release(run);
    return outcome;
}
