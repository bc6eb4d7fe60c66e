#include "driver/work_loop.h"

#include "common/run_settings.h"
#include "driver/assignment_end.h"
#include "engine/engine.h"
#include "exponent/run_exponent.h"
#include "workfile/instance_lock.h"
#include "workfile/next_assignment.h"

int run_work_loop()
{
    if (!claim_working_folder() || !claim_work_file(g_settings.WorkFile))
        return 1;
    const run_settings& s = g_settings;
    // Each line starts from the bounds and tests-saved count of the command line: a
    // "Pfactor=" line asks for bounds chosen for it, not those of an earlier "Pminus1=" line.
    const assignment start = g_assignment;
    passed_over_lines passed;
    for (;;) {
        g_assignment.fft_length = s.fft_length_setting;
        g_assignment.aid[0] = '\0';
        g_assignment.b1 = start.b1;
        g_assignment.b2 = start.b2;
        g_assignment.tests_saved = start.tests_saved;
        const int search = get_next_assignment(s.WorkFile, &g_assignment, &passed);
        // A stop that came between two exponents starts no new one.
        if (g_quitting != 0)
            return 0;
        if (search != 0)
            return search == 2 && !passed.texts.empty() ? 1 : 2;
        const int p = static_cast<int>(g_assignment.exponent);
        const stored_end stored = finish_stored_end(p, passed.found);
        if (stored == stored_end_finished)
            continue;
        if (stored != no_stored_end)
            return stored == stored_end_stopped ? 0 : 1;
        exponent_result result;
        const exponent_outcome outcome = run_exponent(p, &result);
        // A stopped run keeps its line for the next start; so does a failed one, which
        // this process does not try again.
        if (outcome == exponent_stopped)
            return 0;
        if (outcome == exponent_failed) {
            passed.texts.push_back(passed.found);
        } else {
            const end_status end = finish_assignment(p, result, passed.found, s.WorkFile);
            if (end != end_done)
                return end == end_stopped ? 0 : 1;
        }
        if (g_quitting != 0)
            return 0;
    }
}
