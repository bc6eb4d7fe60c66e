// Built-in self-test: exponents whose P-1 factors are known.
#pragma once

void run_selftest(int level);
// Whole seconds the level is expected to take.
int selftest_eta(int level);
