/*
 * Holds the process-wide settings, the current assignment and the stop flag, and puts them in
 * their start state. reset_run_settings overwrites all three, so it has to run before anything
 * fills them in.
 */
#include "common/run_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

run_settings g_settings;
assignment g_assignment;
volatile std::sig_atomic_t g_quitting = 0;
const char version_string[] = "Torvel v0.22.notstable";

void reset_run_settings()
{
    run_settings& s = g_settings;
    // Fields not named below, such as d2 and e2, start at 0 and the other texts empty. Clearing
    // bytes works because the struct holds only ints and char arrays.
    std::memset(&s, 0, sizeof s);
    s.DeviceNumber = -1;
    s.PrintDeviceInfo = -1;
    std::strcpy(s.ini_file_name, "Torvel.ini");
    s.Threads = -1;
    s.CheckpointIterations = -1;
    s.fft_length_setting = -1;
    s.SaveAllCheckpoints = -1;
    s.CheckRoundoffAllIterations = -1;
    s.KeepStage1SaveFile = 0;
    s.Polite = -1;
    s.polite_on = -1;
    s.Interactive = -1;
    s.UnusedMem = -1;
    s.Stage2Route = -1;

    std::memset(&g_assignment, 0, sizeof g_assignment);
    g_assignment.exponent = 0;
    g_assignment.fft_length = -1;
    g_assignment.tf_depth = 74;
    g_assignment.tests_saved = 2;
    g_quitting = 0;
}

bool thread_count_valid(int threads)
{
    // Doubling from 32 visits just the six allowed sizes, so 96 and 2048 both fail.
    for (int t = 32; t <= 1024; t *= 2)
        if (threads == t)
            return true;
    return false;
}

void require_valid_threads(int threads)
{
    if (thread_count_valid(threads))
        return;
    std::fprintf(stderr, "Error: thread count is invalid.\n");
    std::fprintf(stderr, "Threads must be 2^k, 5 <= k <= 10.\n\n");
    std::exit(2);
}
