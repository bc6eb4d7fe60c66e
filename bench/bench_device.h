// What both benchmarks share: the engine buffers they time the kernels on, the
// pair of events around a timed run, and the timing of a launch sequence.
#pragma once

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/device/device.h"

struct bench_events {
    device_event start;
    device_event stop;   // waited for with a sleeping host
};

// Allocates the g_transform buffers the timed kernels touch, sized for n doubles, all zero.
void bench_allocate(int n);
// Uploads weight constants for timing length n (a multiple of 1024): the values do not
// matter, only the time, but the digit widths must be ones the kernels can shift by.
void bench_set_length(int n);
void bench_free();
bench_events bench_create_events();
void bench_destroy_events(bench_events events);

// Milliseconds per call of sequence(), timed over `repeats` calls between the two
// events; fewer calls when a stop is requested meanwhile.
template <typename Sequence>
float time_per_sequence(const bench_events& events, int repeats, Sequence sequence)
{
    DEVICE_CHECK(device_event_record_now(events.start));
    for (int i = 0; i < repeats && !g_quitting; ++i) sequence();
    DEVICE_CHECK(device_event_record_now(events.stop));
    DEVICE_CHECK(device_event_synchronize(events.stop));
    float ms = 0;
    DEVICE_CHECK(device_event_elapsed_ms(&ms, events.start, events.stop));
    return ms / repeats;
}
