#include "stage2/poly_stage2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/thread_benchmark.h"
#include "checkpoint/checkpoint.h"
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "engine/roundoff.h"
#include "report/progress.h"
#include "stage2/poly_eval.h"
#include "stage2/poly_plan.h"
#include "stage2/residue_products.h"

namespace {

// The round-off of one product at this length: the running error when there is one,
// else that of x², which a run resumed from a checkpoint has not measured yet.
float product_error(float running)
{
    if (running > 0) return running;
    const int n = g_transform.n;
    void* a = nullptr;
    void* b = nullptr;
    DEVICE_CHECK(device_malloc(&a, sizeof(double) * size_t(n)));
    DEVICE_CHECK(device_malloc(&b, sizeof(double) * size_t(n)));
    double* x = static_cast<double*>(a);
    engine_load_digits(n, x, g_transform.d_digits);
    engine_forward(x, x);
    engine_premultiply(x);
    engine_square_premultiplied(static_cast<double*>(b), x, 0);
    const float err = engine_read_error();
    DEVICE_CHECK(device_free(a));
    DEVICE_CHECK(device_free(b));
    return err;
}

void store_fresh_fields(checkpoint_trailer& trailer, const poly_plan& plan, int b2)
{
    trailer.b2 = b2;
    trailer.d = plan.D;
    trailer.e = 0;
    trailer.nrp = plan.m;
    trailer.resume_row = plan.first_K;
    trailer.pass_start = trailer.pair_index = 0;
    trailer.extra_init_transforms = trailer.init_transforms = trailer.main_transforms = 0;
    trailer.init_seconds = trailer.main_seconds = 0;
}

double seconds_since(timer_value from)
{
    const timer_value now = read_timer();
    return (now.seconds - from.seconds) + (now.microseconds - from.microseconds) / 1e6;
}

struct poly_run {
    int b1, b2;   // the bounds asked, or those of a stored plan
    int p;
    int n;
    int32_t* host_digits;
    uint32_t* record;
    checkpoint_trailer trailer;  // the record's, written into it with every checkpoint and at the end
    poly_plan plan;
    poly_state state;
    double* base;  // x, pre-multiplied, in the engine's residue buffer
    double* acc;
    int values_done;    // since the last progress line
    int last_count;     // transforms at the last checkpoint
    timer_value mark;
    double seconds;     // on values so far, this run's and the checkpoint's
    int32_t* own_digits;  // the host digits of a longer length stage 2 moved to
};

int32_t* accumulator_digits(const poly_run& r) { return g_transform.d_digits + r.n; }

// The accumulator's digits (saved by the block's last product) into the record and
// the checkpoint files, then a progress line. False when the residue is one only a
// broken computation gives.
bool write_checkpoint_and_progress(poly_run& r, float err)
{
    const int p = r.p, n = r.n;
    DEVICE_CHECK(device_copy_to_host(r.host_digits, accumulator_digits(r), sizeof(int32_t) * size_t(n)));
    make_digits_nonnegative(r.host_digits, p, n);
    if (residue_known_bad(r.host_digits, p, n)) return false;
    pack_residue_words(r.host_digits, r.record, p, n);
    const double spent = seconds_since(r.mark);
    r.seconds += spent;
    r.trailer.resume_row = r.state.K;
    r.trailer.main_transforms += r.state.count - r.last_count;
    r.trailer.main_seconds = int(r.seconds);
    write_trailer(r.record, p, r.trailer);
    write_stage2_checkpoint(r.record, p);

    const int left = r.plan.end_K - r.state.K;
    const double per_value = r.values_done > 0 ? spent / r.values_done : 0;
    std::printf("K = %d of %d: ", r.state.K, r.plan.end_K);
    print_residue(r.host_digits, p, n);
    std::printf(" err = %5.5f (", err);
    print_duration(stdout, int(spent));
    std::printf(" real, %4.4f ms/value, ETA ", per_value * 1000);
    print_duration(stdout, int(per_value * left));
    std::printf(")\n");
    std::fflush(stdout);
    r.values_done = 0;
    r.last_count = r.state.count;
    r.mark = read_timer();
    return true;
}

// The checkpoint's plan, when the trailer holds a usable one.
bool take_stored_plan(poly_run& r)
{
    const checkpoint_trailer& trailer = r.trailer;
    if (trailer.b2 == 0) return false;
    char reason[200];
    if (!stored_poly_fields_usable(trailer, reason, sizeof reason)) {
        std::fprintf(stderr, "The stage 2 checkpoint holds unusable stage 2 fields: %s. Restarting stage 2.\n",
                     reason);
        return false;
    }
    r.b1 = trailer.b1;
    r.b2 = trailer.b2;
    r.plan.D = trailer.d;
    r.plan.m = trailer.nrp;
    r.plan.d = int(poly_baby_steps(r.plan.D).size());
    poly_plan_range(r.plan, r.b1, r.b2);
    r.seconds = trailer.main_seconds;
    return true;
}

// The engine at `longer` with x, the stage 1 residue, in d_digits and its residue buffer as a
// fresh set-up leaves it: the words of x do not depend on the length.
bool move_to_length(poly_run& r, int longer)
{
    const int p = r.p, n = r.n;
    std::vector<uint32_t> x(size_t(residue_word_count(p) + checkpoint_trailer_words));
    std::vector<int32_t> digits(static_cast<size_t>(n));
    DEVICE_CHECK(device_copy_to_host(digits.data(), g_transform.d_digits, sizeof(int32_t) * size_t(n)));
    make_digits_nonnegative(digits.data(), p, n);
    pack_residue_words(digits.data(), x.data(), p, n);
    std::copy(r.record + residue_word_count(p), r.record + residue_word_count(p) + checkpoint_trailer_words,
              x.begin() + residue_word_count(p));
    change_trailer(x.data(), p, [&](checkpoint_trailer& t) { t.fft_length = longer; });
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
    engine_teardown();
    settle_thread_settings(longer, g_settings.DeviceNumber);
    int iteration = 0, stage = 0;
    int32_t* fresh = engine_setup(x.data(), p, longer, &iteration, &stage, nullptr);
    if (!fresh) return false;
    delete[] r.own_digits;
    r.own_digits = fresh;
    r.host_digits = fresh;
    r.n = longer;
    return true;
}

// Sums of 2d + 1 products carry about √(2d + 1) times one product's round-off: where
// stage 1's length leaves too little headroom for the d in view, stage 2 moves to a
// longer length (at most two steps, as round-off moves stage 1). Returns the round-off
// of one product at the length in force; false when a set-up failed.
bool settle_length(poly_run& r, int d, float* product_err)
{
    float error = product_error(*product_err);
    for (int step = 0; step < 2 && !poly_sums_fit(error, d); ++step) {
        const int longer = next_longer_fft_length(r.n);
        // The size rule of fft_length_fits_exponent: digits below about 0.8·ln n bits.
        if (longer == 0 || r.p < 0.8 * longer * std::log(double(longer))) break;
        std::printf("Sums of %d products need more headroom than %dK leaves (err = %0.5f a product): stage 2 "
                    "runs at %dK.\n",
                    2 * d + 1, r.n / 1024, error, longer / 1024);
        std::fflush(stdout);
        if (!move_to_length(r, longer)) return false;
        error = product_error(0);
    }
    *product_err = error;
    return true;
}

// x, the stage 1 residue in the first half of d_digits, as the pre-multiplied base;
// the accumulator from the record (x itself when fresh, a unit like every factor).
void load_operands(poly_run& r)
{
    const int n = r.n;
    r.base = engine_take_residue_buffer();
    engine_load_base(r.base, g_transform.d_digits);
    unpack_words(r.host_digits, r.record, r.p, n);
    balance_digits(r.host_digits, r.p, n);
    DEVICE_CHECK(device_copy_to_device(accumulator_digits(r), r.host_digits, sizeof(int32_t) * size_t(n)));
    void* acc = nullptr;
    DEVICE_CHECK(device_malloc(&acc, sizeof(double) * size_t(n)));
    r.acc = static_cast<double*>(acc);
    engine_load_digits(n, r.acc, accumulator_digits(r));
}

stage2_end run_blocks(poly_run& r, float* err)
{
    const timer_value start = read_timer();
    const int K = r.trailer.resume_row;
    std::printf("Initializing... ");
    std::fflush(stdout);
    const bool ready = K < r.plan.end_K && poly_start(r.state, r.base, {r.plan.D, r.plan.m, poly_baby_steps(r.plan.D)}, K, err);
    if (K < r.plan.end_K) {
        r.trailer.init_transforms += r.state.count;
        r.trailer.init_seconds += int(seconds_since(start));
        if (ready)
            std::printf("done. transforms: %d, err = %0.5f (%0.2f real)\n", r.state.count, *err, seconds_since(start));
        std::fflush(stdout);
        if (!ready && roundoff_too_large(*err)) return stage2_roundoff;
        if (!ready) {
            // A stop request: the record still holds the accumulator it was loaded from.
            write_trailer(r.record, r.p, r.trailer);
            write_stage2_checkpoint(r.record, r.p);
            return stage2_stopped;
        }
    }
    r.mark = read_timer();
    r.last_count = r.state.count;
    while (r.state.K < r.plan.end_K) {
        if (!poly_block(r.state, r.acc, accumulator_digits(r), err)) return stage2_roundoff;
        r.values_done += r.plan.m;
        const bool last = r.state.K >= r.plan.end_K;
        if (last || g_quitting == 1 || r.state.count - r.last_count >= g_settings.CheckpointIterations) {
            if (!write_checkpoint_and_progress(r, *err)) return stage2_failed;
            decay_roundoff(err);
        }
        if (g_quitting == 1) return stage2_stopped;
    }
    return stage2_complete;
}

}  // namespace

bool poly_route_runs(const uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error)
{
    const checkpoint_trailer trailer = read_trailer(record, p);
    if (trailer.b2 != 0) return trailer.e == 0;
    const int route = g_settings.Stage2Route;
    if (route != 1 && route != 2) return false;
    const poly_plan plan = choose_poly_plan(b1, b2, stage2_buffer_count, 0);
    if (plan.D == 0) {
        std::printf("No polynomial stage 2 fits %d buffers; stage 2 pairs primes.\n", stage2_buffer_count);
        return false;
    }
    if (route == 1) return true;
    // Where this length leaves the sums too little headroom, stage 2 runs at the next
    // one, whose products cost about the ratio of the lengths more.
    double cost = plan.cost;
    const int n = g_transform.n, longer = next_longer_fft_length(n);
    if (!poly_sums_fit(product_error(running_error), plan.d) && longer > 0) cost *= double(longer) / n;
    const double pairing = pairing_cost(b1, b2);
    if (cost >= pairing) {
        std::printf("Stage 2 pairs primes: about %.0f squarings against %.0f by polynomial evaluation.\n", pairing,
                    cost);
        return false;
    }
    return true;
}

stage2_end run_poly_stage2(int32_t* host_digits, uint32_t* record, int p, int n, int stage2_buffer_count,
                           float* err, stage2_plan* plan)
{
    poly_run r{};
    r.p = p;
    r.n = n;
    r.host_digits = host_digits;
    r.record = record;
    r.trailer = read_trailer(record, p);
    r.b1 = plan->b1;
    r.b2 = plan->b2;
    const bool resumed = take_stored_plan(r);
    const int wanted_d = resumed ? r.plan.d : choose_poly_plan(r.b1, r.b2, stage2_buffer_count, 0).d;
    float product_err = *err;
    if (!settle_length(r, wanted_d, &product_err)) return stage2_failed;
    if (r.n != n) *err = 0;
    if (!resumed) {
        // The buffers of the stage 1 length's budget, at the length in force.
        const int buffers = int((long long)stage2_buffer_count * n / r.n);
        r.plan = choose_poly_plan(r.b1, r.b2, buffers, product_err);
        if (r.plan.D == 0) {
            std::printf("No polynomial stage 2 fits %d buffers at %dK.\n", buffers, r.n / 1024);
            delete[] r.own_digits;
            return stage2_failed;
        }
        store_fresh_fields(r.trailer, r.plan, r.b2);
    }
    const double megabytes = double(poly_plan_buffers(r.plan.d, r.plan.m)) * 8.0 * r.n / (1 << 20);
    std::printf("Using polynomial stage 2: b1 = %d, b2 = %d (covers %d), D = %d, d = %d, m = %d, n = %dK, %.0fM "
                "of memory, values from K = %d to %d\n",
                r.b1, r.b2, r.plan.covered_b2, r.plan.D, r.plan.d, r.plan.m, r.n / 1024, megabytes,
                r.trailer.resume_row, r.plan.end_K);
    std::fflush(stdout);
    load_operands(r);
    const stage2_end end = run_blocks(r, err);
    write_trailer(record, p, r.trailer);
    poly_release(r.state);
    DEVICE_CHECK(device_free(r.acc));
    // The result lines name no Brent-Suyama exponent: each number is covered once.
    *plan = stage2_plan{r.b1, r.plan.covered_b2, r.plan.D, 2, r.plan.m};
    if (end == stage2_complete) {
        std::printf("Stage 2 complete, %d transforms, estimated total time = ",
                    r.trailer.init_transforms + r.trailer.main_transforms);
        print_duration(stdout, r.trailer.init_seconds + r.trailer.main_seconds);
        std::printf("\n");
    } else if (end == stage2_stopped) {
        std::printf("Quitting.\n");
    }
    std::fflush(stdout);
    delete[] r.own_digits;
    return end;
}
