// Process-wide settings and run state shared by every subsystem.
#pragma once

#include <csignal>
#include <cstdint>

#include "common/assignment.h"

// Text settings hold at most this many characters plus the terminating zero.
constexpr int setting_text_max = 131;

// Every numeric field starts "unset" (-1) unless its table row says otherwise;
// the command line, then the ini file, then the built-in defaults fill it.
struct run_settings {
    int DeviceNumber;
    int PrintDeviceInfo;
    char ini_file_name[setting_text_max + 1];
    int Threads;
    int CheckpointIterations;
    int fft_length_setting;                      // -f / FFTLength; each assignment starts from it
    char FFTLength[setting_text_max + 1];        // the ini text of FFTLength
    int SaveAllCheckpoints;
    char SaveFolder[setting_text_max + 1];
    int CheckRoundoffAllIterations;
    int KeepStage1SaveFile;
    int Polite;
    int polite_on;
    int Interactive;
    char WorkFile[setting_text_max + 1];
    char ResultsFile[setting_text_max + 1];
    char JsonResultsFile[setting_text_max + 1];  // "": no JSON results
    char UserName[setting_text_max + 1];         // "": not given
    char ComputerName[setting_text_max + 1];     // "": not given
    int UnusedMem;
    int Stage2Route;  // 0 prime pairing, 1 polynomial evaluation, 2 (the default) the cheaper by the cost model
    int d2;
    int e2;
    int nrp2;
    int eb1;
    int residue_test;
    int selftest_level;
    int bench_start;
    int bench_end;
    int bench_passes;
};

extern run_settings g_settings;

// The assignment being worked on (command line, work file or self-test case).
extern assignment g_assignment;

// 0 run, 1 stop requested (checkpoint, then stop), 2 fatal round-off (stop at once).
// Written by the stop-signal handler, hence sig_atomic_t.
extern volatile std::sig_atomic_t g_quitting;

extern const char version_string[];

// Start values of the settings and of the current assignment, before the command line.
// The exponent 0 stands for "none given".
void reset_run_settings();

// Norm1 block sizes the kernels support: 2^k, 5 <= k <= 10.
bool thread_count_valid(int threads);
// Ends the process with status 2 after the thread-count error lines unless valid.
void require_valid_threads(int threads);
