#include "driver/work_loop.h"

#include "driver/settings.h"
#include "engine/engine.h"
#include "stage1/run_exponent.h"
#include "workfile/work_completion.h"
#include "workfile/work_parser.h"

int run_work_loop()
{
    const run_settings& s = g_settings;
    for (;;) {
        // tf_depth, tests_saved and the bounds are replaced only by a line that carries them.
        g_assignment.fft_length = s.fft_length_setting;
        g_assignment.aid[0] = '\0';
        if (get_next_assignment(s.WorkFile, &g_assignment) != 0)
            return 2;
        // A stop that came between two exponents starts no new one.
        if (g_quitting != 0)
            return 0;
        g_fft_choice = g_assignment.fft_length;
        const int p = static_cast<int>(g_assignment.exponent);
        run_exponent(p);
        // A stopped run keeps its line for the next start.
        if (g_quitting != 0)
            return 0;
        if (clear_assignment(s.WorkFile, p) != 0)
            return 2;
        if (g_quitting != 0)
            return 0;
    }
}
