// The engine as the stage 2 benchmarks time it: fixed block sizes, no checkpoints or
// polite waits, buffers and weights for exponent p at length n.
#pragma once

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"

inline void open_benchmark_engine(int n, int p)
{
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    g_norm1_threads = 256;
    g_mult_threads = 128;
    g_norm2_threads = 128;
    // As the program does: selecting the CPU device binds its threads to cores.
    DEVICE_CHECK(device_select(0));
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    engine_allocate(n);
    engine_build_weights(p, n);
}
