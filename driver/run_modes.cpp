/*
 * Chooses one mode in a fixed precedence: benchmark, self-test, command-line exponent, then the
 * work-file loop. The choice reads g_settings and g_assignment, so start_up has to fill both
 * first.
 */
#include "driver/run_modes.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "bench/fft_benchmark.h"
#include "common/run_settings.h"
#include "driver/assignment_end.h"
#include "driver/selftest.h"
#include "driver/work_loop.h"
#include "engine/engine.h"
#include "exponent/run_exponent.h"
#include "workfile/instance_lock.h"
#include "workfile/work_parser.h"

namespace {

// One directory level only; its parent must exist.
void ensure_save_folder(const char* folder)
{
    // A path that exists but is no directory falls through to mkdir, which fails on it and ends
    // the process.
    struct stat status;
    if (stat(folder, &status) == 0 && S_ISDIR(status.st_mode))
        return;
    if (mkdir(folder, 0777) != 0) {
        std::fprintf(stderr, "mkdir: cannot create directory `%s': aborting\n", folder);
        std::exit(1);
    }
}

} // namespace

int run_mode()
{
    const run_settings& s = g_settings;
    if (s.bench_passes != 0) {
        fft_benchmark(s.bench_start, s.bench_end, s.bench_passes, s.DeviceNumber);
        return 0;
    }
    if (s.SaveAllCheckpoints != 0)
        ensure_save_folder(s.SaveFolder);
    if (s.selftest_level != 0) {
        run_selftest(s.selftest_level);
        return 0;
    }
    const int p = static_cast<int>(g_assignment.exponent);
    if (p > 0) {
        // The work loop makes this claim itself; the benchmark and the self-test return above
        // without it.
        if (!claim_working_folder()) return 1;
        if (check_assignment(p, s.fft_length_setting)) {
            // An error ends the run with status 1; a stop on request is no error.
            const std::string request = command_line_assignment(p, g_assignment.b1, g_assignment.b2);
            // A stored end that finished or was stopped leaves with 0 here, before run_exponent is
            // reached.
            const stored_end stored = finish_stored_end(p, request);
            if (stored == stored_end_failed) return 1;
            if (stored != no_stored_end) return 0;
            exponent_result result;
            const exponent_outcome outcome = run_exponent(p, &result);
            if (outcome == exponent_failed) return 1;
            // The null stands where the work loop passes its work file, since this exponent came
            // from no line. A stopped run skips this call and exits with 0.
            if (outcome == exponent_finished && finish_assignment(p, result, request, nullptr) == end_failed)
                return 1;
        } else {
            std::printf("\n");
            std::fflush(stdout);
        }
        return 0;
    }
    return run_work_loop();
}
