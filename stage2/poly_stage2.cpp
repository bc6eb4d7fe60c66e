#include "stage2/poly_stage2.h"

#include <cmath>
#include <cstdio>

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

// The record as a fresh stage 2 starts from it: its plan fields cleared, the words (x,
// or the accumulator of the values done) kept as its accumulator's start.
void clear_stage2_fields(checkpoint_trailer& trailer)
{
    trailer.b2 = trailer.d = trailer.e = trailer.nrp = 0;
    trailer.resume_row = trailer.pass_start = trailer.pair_index = 0;
    trailer.extra_init_transforms = trailer.init_transforms = trailer.main_transforms = 0;
    trailer.init_seconds = trailer.main_seconds = 0;
}

void store_fresh_fields(checkpoint_trailer& trailer, const poly_plan& plan, int b2)
{
    clear_stage2_fields(trailer);
    trailer.b2 = b2;
    trailer.d = plan.D;
    trailer.nrp = plan.m;
    trailer.resume_row = plan.first_K;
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
    double* base;                // x, pre-multiplied, in the engine's residue buffer
    poly_plan plan;
    poly_state state;
    double* acc;
    int values_done;    // since the last progress line
    int last_count;     // transforms at the last checkpoint
    timer_value mark;
    double seconds;     // on values so far, this run's and the checkpoint's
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

// The plan a stage 2 checkpoint stored, with D = 0 (after the reason on standard error
// when `say`) when its fields are unusable: stage 2 then starts over.
poly_plan stored_plan(const checkpoint_trailer& trailer, bool say)
{
    char reason[200];
    if (!stored_poly_fields_usable(trailer, reason, sizeof reason)) {
        if (say)
            std::fprintf(stderr, "The stage 2 checkpoint holds unusable stage 2 fields: %s. Restarting stage 2.\n",
                         reason);
        return poly_plan{};
    }
    poly_plan plan{};
    plan.D = trailer.d;
    plan.m = trailer.nrp;
    plan.d = int(poly_baby_steps(plan.D).size());
    poly_plan_range(plan, trailer.b1, trailer.b2);
    return plan;
}

// What a stage 2 does at the length in force: pair primes (poly false, with the reason
// in `why` where there is one to say), run `plan` here, or move to `longer` first when
// `may_lengthen` and the plan's sums need the headroom.
struct route_choice {
    bool poly;
    int longer;
    poly_plan plan;
    bool stored_too_large;  // a stored polynomial plan does not fit the budget
    float error;            // of one product at the length in force, where measured
    char why[200];
};

route_choice choose_route(const uint32_t* record, int p, int b1, int b2, int budget, float running_error,
                          bool may_lengthen)
{
    route_choice c{};
    const checkpoint_trailer trailer = read_trailer(record, p);
    const int n = g_transform.n;
    const bool stored = trailer.b2 != 0;
    if (stored && trailer.e != 0) return c;
    // Unusable stored fields: a fresh stage 2 (poly_route_runs says so and clears them).
    if (stored) c.plan = stored_plan(trailer, false);
    if (c.plan.D != 0) {
        const int needed = poly_plan_buffers(c.plan.d, c.plan.m);
        if (needed > budget) {
            c.stored_too_large = true;
            std::snprintf(c.why, sizeof c.why,
                          "The stage 2 checkpoint's polynomial plan (D = %d, m = %d) needs %d buffers, %d fit at %dK: "
                          "stage 2 pairs primes from here.",
                          c.plan.D, c.plan.m, needed, budget, n / 1024);
            return c;
        }
        c.poly = true;
        c.error = product_error(running_error);
        for (const int length : stage2_lengths(p, n, may_lengthen))
            if (needed <= buffers_at(budget, n, length) &&
                poly_sums_fit(product_error_at(c.error, p, n, length), c.plan.d)) {
                c.longer = length == n ? 0 : length;
                break;
            }
        return c;
    }
    const int route = g_settings.Stage2Route;
    if (route != 1 && route != 2) return c;
    const poly_plan roomy = choose_poly_plan(b1, b2, budget, 0);
    if (roomy.D == 0) {
        std::snprintf(c.why, sizeof c.why, "No polynomial stage 2 fits %d buffers; stage 2 pairs primes.", budget);
        return c;
    }
    const float error = c.error = product_error(running_error);
    const poly_length_choice chosen = choose_poly_length(p, n, b1, b2, budget, error, may_lengthen);
    c.plan = chosen.plan;
    c.longer = chosen.n == n ? 0 : chosen.n;
    const double cost = chosen.cost;
    if (c.plan.D == 0) {
        std::snprintf(c.why, sizeof c.why,
                      "No polynomial plan within %d buffers keeps its sums below the round-off limit at %dK (err = "
                      "%0.5f a product); stage 2 pairs primes.",
                      budget, n / 1024, error);
        return c;
    }
    const double pairing = pairing_cost(b1, b2);
    if (route == 2 && cost >= pairing) {
        std::snprintf(c.why, sizeof c.why,
                      "Stage 2 pairs primes: about %.0f squarings against %.0f by polynomial evaluation.", pairing,
                      cost);
        return c;
    }
    c.poly = true;
    return c;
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

int poly_longer_length(const uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error)
{
    const route_choice c = choose_route(record, p, b1, b2, stage2_buffer_count, running_error, true);
    if (!c.poly || c.longer == 0) return 0;
    std::printf("Sums of %d products need more headroom than %dK leaves (err = %0.5f a product): stage 2 runs at "
                "%dK.\n",
                2 * c.plan.d + 1, g_transform.n / 1024, c.error, c.longer / 1024);
    std::fflush(stdout);
    return c.longer;
}

bool poly_route_runs(uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error,
                     poly_plan* plan)
{
    const checkpoint_trailer trailer = read_trailer(record, p);
    if (trailer.b2 != 0 && trailer.e == 0 && stored_plan(trailer, true).D == 0)
        change_trailer(record, p, clear_stage2_fields);
    const route_choice c = choose_route(record, p, b1, b2, stage2_buffer_count, running_error, false);
    if (c.why[0]) std::printf("%s\n", c.why);
    std::fflush(stdout);
    if (c.stored_too_large) change_trailer(record, p, clear_stage2_fields);
    *plan = c.plan;
    return c.poly;
}

stage2_end run_poly_stage2(int32_t* host_digits, uint32_t* record, int p, int n, const poly_plan& chosen,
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
    r.plan = chosen;
    if (r.trailer.b2 != 0) {
        r.b1 = r.trailer.b1;
        r.b2 = r.trailer.b2;
        r.seconds = r.trailer.main_seconds;
    } else {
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
    return end;
}
