// Multiplicative difference table over f(k) = k^e with step 2 in k: at an odd
// table value k, T[j] = base^(nabla^j f(k)) with the backward difference
// nabla g(k) = g(k) - g(k - 2) and f(-k) = f(k). Since
//   nabla^j f(k + 2) = nabla^j f(k) + nabla^(j+1) f(k + 2),
// updating T[e-1], ..., T[0] in that order, each times its already updated
// neighbour, moves the table to k + 2 with e products; T[e] = base^(e! 2^e) is
// constant. T[0] and T[e] are kept pre-multiplied, T[1..e-1] packed.
// The base is a pre-multiplied transform in its own buffer.
#pragma once

#include <cstdint>

struct stage2_tables {
    double* base;           // n doubles: the base, pre-multiplied
    double* d_diff_table;   // (e + 1) * n doubles: T[0..e]
    double* d_rp_slots;     // nrp * n doubles: base^(r^e) per relative prime of a pass
    int e;
    int n;
};

// Entry j of the difference table.
double* table_entry(const stage2_tables& tables, int j);

// All return count plus the transforms they used (two per product or squaring).
int init_table_at_one(const stage2_tables& tables, int count, float* err);
// From table value target - 2 to target (odd); target 1 initialises at one.
int step_table(const stage2_tables& tables, int target, int count, float* err);
// Table at odd k for the base raised to s^e (s = 1: the base itself). For
// k < e + 1 the table is left in the warm-up state that the following steps
// complete; T[0] = base^(k^e) in every case. With s > 1 the base buffer is left holding
// the raised base.
int init_table(const stage2_tables& tables, int k, int s, int count, float* err);
// Slots 0..count_in_pass-1 <- base^(r^e) for the relative primes of indices
// first_index, first_index + 1, ... (rp_gaps: halved gaps, r_0 = 1). Returns the
// transforms used. Stops stepping at a stop request or once *err reached the limit.
int fill_rp_slots(const stage2_tables& tables, int count_in_pass, int first_index, const uint8_t* rp_gaps,
                  float* err);
