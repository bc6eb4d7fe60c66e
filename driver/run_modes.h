// The one mode a process runs after start-up.
#pragma once

// Benchmark, self-test, the command-line exponent or the work-file loop; returns the
// process exit status.
int run_mode();
