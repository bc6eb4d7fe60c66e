// B1 and B2 from the chance that P-1 finds a factor against its cost, both in squarings
// modulo 2^p - 1. The chance comes from Dickman's rho function.
#pragma once

constexpr int rho_rows = 1000;
constexpr int rho_terms = 25;

// Row b: Taylor coefficients of rho around u = b/2, rho(b/2 + t) = sum T[b][k] t^k for
// 0 <= t < 1/2, so the table covers 0 <= u < 500.
extern double rho_table[rho_rows][rho_terms];

void build_rho_table();
// rho(1/x): the chance that a number N has no prime factor above N^x.
double dickman_rho(double x);

struct bounds_choice {
    int b1;
    int b2;
    double probability;
};

// p: exponent; tf: trial-factoring depth in bits; ts: primality tests a factor saves (a
// decimal, as assignment tools write it); nrp: stage 2 buffer count (at least 4). Ends on
// every input: tf outside 0..1000, ts outside 0..10 (or not a number) and nrp below 4
// count as the nearest value inside, and B1 <= max_b1, B2 <= 10^9. A stop request
// (g_quitting) ends the search with what it has found so far.
bounds_choice choose_bounds(int p, int tf, double ts, int nrp);
