#include "stage1/run_exponent.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bench/thread_benchmark.h"
#include "bounds/bounds.h"
#include "driver/settings.h"
#include "driver/stop_signal.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "report/gcd_report.h"
#include "stage1/checkpoint.h"
#include "stage1/progress.h"
#include "stage1/stage1_exponent.h"
#include "stage2/stage2_loop.h"

namespace {

// Everything one call of run_exponent carries from set-up to clean-up.
struct stage1_run {
    int p;
    int n;
    int i;          // next iteration, 1-based
    int stage;
    int length;     // stage 1 iterations L; 0 outside stage 1
    uint32_t* exponent_bits;
    uint32_t* record;
    int32_t* trailer;
    int32_t* digits;
    int total_time;
    int seg_start;
    timer_value interval_start;
    int first_interval_offset;
    float max_err;
    int stage2_buffer_count;
};

// Buffers of n doubles stage 2 may use: what is free after UnusedMem, less the 7 the
// engine and stage 2 hold anyway. A reserve larger than the free memory leaves the minimum.
int stage2_budget(size_t free_bytes, int n)
{
    if (g_settings.nrp2 != 0) return g_settings.nrp2 > 4 ? g_settings.nrp2 : 4;
    uint64_t reserve = uint64_t(g_settings.UnusedMem) << 20;
    if (reserve >= free_bytes) return 4;
    int64_t buffers = int64_t((uint64_t(free_bytes) - reserve) / n / 8) - 7;
    if (buffers > INT_MAX) buffers = INT_MAX;
    return buffers > 4 ? static_cast<int>(buffers) : 4;
}

void settle_bounds(stage1_run& run)
{
    const assignment& a = g_assignment;
    double probability = 0;
    // A bound below 1 counts as not given, so that no bound of an earlier exponent stays.
    if (a.b1 <= 0 || a.b2 <= 0) {
        bounds_choice choice = choose_bounds(run.p, a.tf_depth, a.tests_saved, run.stage2_buffer_count);
        g_bound1 = choice.b1;
        g_bound2 = choice.b2;
        probability = choice.probability;
    }
    if (a.b1 > 0) g_bound1 = a.b1;
    if (a.b2 > 0) g_bound2 = a.b2;
    if (a.b1 <= 0 && a.b2 <= 0)
        std::printf("Selected B1=%d, B2=%d, %0.3g%% chance of finding a factor\n", g_bound1, g_bound2,
                    probability * 100);

    // A checkpoint's B1 fixes the exponent bits its iteration counter indexes.
    if (run.trailer[trailer_b1] != 0) {
        g_bound1 = run.trailer[trailer_b1];
        std::printf("Using B1 = %d from savefile.\n", g_bound1);
    } else {
        run.trailer[trailer_b1] = g_bound1;
    }
    if (g_bound2 > 1000000000) std::printf("WARNING:  Expected failure with B2 > %d!\n", 1000000000);
}

// False when a stop request came while the block sizes were being measured: then
// nothing is allocated beyond the record and no stage has started.
bool set_up(stage1_run& run)
{
    install_stop_handler();
    size_t free_bytes = 0, total_bytes = 0;
    DEVICE_CHECK(device_memory_info(&free_bytes, &total_bytes));
    std::printf("CUDA reports %zuM of %zuM GPU memory free.\n", free_bytes >> 20, total_bytes >> 20);

    run.record = read_stage1_checkpoint(run.p);
    run.trailer = checkpoint_trailer_of(run.record, run.p);
    run.n = choose_fft_length(run.p, run.trailer[trailer_fft_length]);
    if (!settle_thread_settings(run.n, g_settings.DeviceNumber)) return false;
    run.digits = engine_setup(run.record, run.p, run.n, &run.i, &run.stage, &run.total_time);
    if (!run.digits) std::exit(2);
    if (run.stage == stage_two && read_stage2_checkpoint(run.record, run.p)) g_bound1 = run.trailer[trailer_b1];

    run.stage2_buffer_count = stage2_budget(free_bytes, run.n);
    uint64_t stage2_bytes = (uint64_t(run.stage2_buffer_count) * 8 + 56) * uint64_t(run.n);
    std::printf("Using up to %zuM GPU memory.\n", static_cast<size_t>(stage2_bytes >> 20));
    if (free_bytes < stage2_bytes) std::printf("WARNING:  There may not be enough GPU memory for stage 2!\n");

    settle_bounds(run);
    if (run.stage == stage_one)
        run.exponent_bits = make_stage1_exponent(g_bound1, run.p, &run.length);

    run.interval_start = read_timer();
    run.seg_start = run.interval_start.seconds;
    if (run.i == 1) {
        std::printf("Starting stage 1 P-1, M%d, B1 = %d, B2 = %d, fft length = %dK\n", run.p, g_bound1, g_bound2,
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
    return true;
}

bool exponent_bit(const stage1_run& run, int j) { return (run.exponent_bits[j / 32] >> (j % 32)) & 1; }

// The copy waits for the device, so the residue is there once it returns.
void read_residue_digits(stage1_run& run)
{
    engine_read_digits(run.digits);
    make_digits_nonnegative(run.digits, run.p, run.n);
}

// The host digits as the record's residue, with the stage 1 trailer fields.
void store_record(stage1_run& run, int next_iteration, int stage)
{
    run.trailer[trailer_exponent] = run.p;
    run.trailer[trailer_fft_length] = run.n;
    run.trailer[trailer_iteration] = next_iteration;
    run.trailer[trailer_stage] = stage;
    run.trailer[trailer_elapsed] = run.total_time;
    pack_residue_words(run.digits, run.record, run.p, run.n);
    write_stage1_checkpoint(run.record, run.p);
}

// Iteration i squares and, when bit L - i of E is set, multiplies by 3: the bits are read
// from the top, so after iteration L the residue is 3^E.
void stage1_loop(stage1_run& run)
{
    const int ci = g_settings.CheckpointIterations;
    while (run.i <= run.length) {
        bool check = run.i % 100 == 0 || g_settings.CheckRoundoffAllIterations != 0;
        bool save = run.i % ci == 0 || run.i == run.length || check;
        float err = engine_square_step(run.n, run.i, &run.max_err, check, exponent_bit(run, run.length - run.i), save);
        // A checkpoint needs integer digits, which only a saving step leaves on the device.
        if (g_quitting == 1 && !save) {
            run.i++;
            err = engine_square_step(run.n, run.i, &run.max_err, true, exponent_bit(run, run.length - run.i), true);
        }
        if ((check || g_quitting == 1) && err >= 0.40f) {
            std::printf("Iteration = %d, err = %5.5g >= 0.40, quitting.\n", run.i, static_cast<double>(err));
            g_quitting = 2;
        }
        if (run.i % ci == 0 || g_quitting != 0) {
            timer_value now = {0, 0};
            if (g_quitting < 2) {
                read_residue_digits(run);
                now = read_timer();
                run.total_time += now.seconds - run.seg_start;
                run.seg_start = now.seconds;
                store_record(run, run.i + 1, run.stage);
            }
            if (g_quitting != 0) {
                std::printf("Estimated time spent so far: ");
                print_duration(stdout, run.total_time);
                std::printf("\n\n");
                std::fflush(stdout);
                return;
            }
            print_stage1_progress(run.i, run.digits, run.p, run.n, run.length, run.max_err,
                                  g_settings.CheckpointIterations - run.first_interval_offset, now,
                                  &run.interval_start);
            engine_scale_error(&run.max_err, 0.85f);
            run.first_interval_offset = 0;
        }
        if (g_settings.Interactive != 0 && g_quitting == 0 && run.i % 16 == 0 && key_waiting()) handle_key();
        std::fflush(stdout);
        run.i++;
    }
}

// Stage 1 has ended (now or in an earlier run): store the result with the next stage,
// print it and take its GCD. False when the GCD found a factor.
bool finish_stage1(stage1_run& run)
{
    delete[] run.exponent_bits;
    run.exponent_bits = nullptr;
    read_residue_digits(run);
    timer_value now = read_timer();
    int next = g_settings.eb1 > g_bound1 ? stage_b1_extension : g_bound2 > g_bound1 ? stage_two : stage_one;
    // The stored time is that of the last checkpoint; the final stretch only reaches the console.
    store_record(run, run.i + 1, next);
    print_residue(run.digits, run.p, run.n);
    run.total_time += now.seconds - run.seg_start;
    std::printf("\nStage 1 complete, estimated total time = ");
    print_duration(stdout, run.total_time);
    std::printf("\nStarting stage 1 gcd.\n");
    std::fflush(stdout);
    if (report_gcd(run.record, run.p, run.n, 1) == 1) return false;
    run.stage = next;
    return true;
}

void remove_checkpoint_files(const char* format, int p)
{
    char name[64];
    std::snprintf(name, sizeof name, format, p);
    std::remove(name);
}

void stage2(stage1_run& run)
{
    std::printf("Starting stage 2.\n");
    std::fflush(stdout);
    run_stage2(run.digits, run.record, run.p, run.n, run.stage2_buffer_count, run.max_err);
    if (g_quitting != 0) return;
    std::printf("Starting stage 2 gcd.\n");
    std::fflush(stdout);
    report_gcd(run.record, run.p, run.n, 2);
    if (!g_settings.KeepStage1SaveFile) {
        remove_checkpoint_files("c%ds1", run.p);
        remove_checkpoint_files("t%ds1", run.p);
    }
    remove_checkpoint_files("c%ds2", run.p);
    remove_checkpoint_files("t%ds2", run.p);
}

void release(stage1_run& run)
{
    delete[] run.exponent_bits;
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
    delete[] run.digits;
    engine_teardown();
    delete[] run.record;
}

}  // namespace

exponent_outcome run_exponent(int p)
{
    stage1_run run = {};
    run.p = p;
    if (!set_up(run)) {
        delete[] run.record;
        return exponent_stopped;
    }
    stage1_loop(run);
    if (g_quitting != 0) {
        release(run);
        return exponent_stopped;
    }
    if (run.stage == stage_one && !finish_stage1(run)) {
        std::printf("\n");
        release(run);
        return exponent_finished;
    }
    if (run.stage == stage_b1_extension) {
        std::printf("Here's where we put the b1 extension calls\n");
        run.stage = stage_two;
    }
    if (run.stage == stage_two) stage2(run);
    std::printf("\n");
    std::fflush(stdout);
    release(run);
    return g_quitting != 0 ? exponent_stopped : exponent_finished;
}
