// CPU backend of the device layer: host memory, FFTW 3, the work pool's threads.
// Work runs synchronously in issue order, so waits return at once and events
// read a monotonic clock.
#include "engine/device/device.h"
#include "engine/device/device_cpu_limits.h"

#include <fftw3.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct meminfo {
    size_t available;
    size_t total;
};

meminfo read_meminfo()
{
    meminfo m = {0, 0};
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) m.total = size_t(kib) << 10;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) m.available = size_t(kib) << 10;
    }
    std::fclose(f);
    return m;
}

// "model name" and "cpu MHz" of the first processor in /proc/cpuinfo.
void read_cpuinfo(std::string* model, int* khz)
{
    *model = "CPU";
    *khz = 0;
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return;
    char line[512];
    bool have_model = false, have_clock = false;
    while (std::fgets(line, sizeof line, f) && !(have_model && have_clock)) {
        const char* colon = std::strchr(line, ':');
        if (!colon) continue;
        std::string value(colon + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (!have_model && std::strncmp(line, "model name", 10) == 0) {
            *model = value;
            have_model = true;
        } else if (!have_clock && std::strncmp(line, "cpu MHz", 7) == 0) {
            *khz = int(std::atof(value.c_str()) * 1000.0);
            have_clock = true;
        }
    }
    std::fclose(f);
}

int g_selected = -1;
// OpenMP's thread count when the device was selected: the thread benchmark changes the
// count in use per length, but the device, and the tables and wisdom it names, stay
// those of the cores the process was given.
int g_selected_threads = 0;

}  // namespace

int device_count(int* count)
{
    *count = 1;
    return device_success;
}

int device_select(int number)
{
    if (number != 0) return device_error_invalid_value;
    if (g_selected != number) g_selected_threads = omp_get_max_threads();
    g_selected = number;
    return device_success;
}

int device_get_properties(device_properties* props, int number)
{
    if (number != 0) return device_error_invalid_value;
    std::memset(props, 0, sizeof *props);
    std::string model;
    int khz;
    read_cpuinfo(&model, &khz);
    const int threads = g_selected_threads > 0 ? g_selected_threads : omp_get_max_threads();
    // The thread count is part of the name: the per-device tables it names are
    // timings, and they differ with the number of cores the program runs on.
    std::snprintf(props->name, sizeof props->name, "%s x%d", model.c_str(), threads);
    props->clockRate = khz;
    props->totalGlobalMem = read_meminfo().total;
    props->totalConstMem = 65536;
    props->l2CacheSize = 0;
    props->sharedMemPerBlock = 49152;
    props->regsPerBlock = 65536;
    props->warpSize = 1;
    props->memPitch = size_t(1) << 31;
    props->maxThreadsPerBlock = cpu_max_threads_per_block;
    props->maxThreadsPerMultiProcessor = cpu_max_threads_per_block;
    props->multiProcessorCount = threads;
    props->maxThreadsDim[0] = cpu_max_threads_per_block;
    props->maxThreadsDim[1] = cpu_max_threads_per_block;
    props->maxThreadsDim[2] = 64;
    for (int i = 0; i < 3; ++i) props->maxGridSize[i] = cpu_max_grid_size[i];
    props->textureAlignment = 64;
    props->deviceOverlap = 0;
    return device_success;
}

// The host runs every kernel it has: its code is that of its own capability (0.0).
int device_code_versions(int* binary_version, int* ptx_version)
{
    *binary_version = 0;
    *ptx_version = 0;
    return device_success;
}

const char* device_code_architectures()
{
    return "the host processor";
}

int device_run_probe(bool* ran)
{
    *ran = true;
    return device_success;
}

int device_memory_info(size_t* free_bytes, size_t* total_bytes)
{
    const meminfo m = read_meminfo();
    *free_bytes = m.available;
    *total_bytes = m.total;
    return device_success;
}

int device_malloc(void** pointer, size_t bytes)
{
    *pointer = nullptr;
    // Linux overcommits: a request beyond what is available would "succeed" and
    // then drive the machine into swap. Refuse it the way a GPU would.
    const size_t available = read_meminfo().available;
    if (available != 0 && bytes > available) return device_error_out_of_memory;
    // Buffers of 2 MB and more go on 2 MB pages where the system grants them: the
    // transforms stride through them, and stage 2's many spectra are first touched by
    // every thread at once, which in 4 KB pages queued the threads on the kernel's page
    // allocator (47 % of the CPU samples in stage 2's set-up at 1M).
    const size_t huge_page = size_t(1) << 21;
    const size_t alignment = bytes >= huge_page ? huge_page : 64;
    const size_t rounded = (std::max<size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p) return device_error_out_of_memory;
    if (alignment == huge_page) madvise(p, rounded, MADV_HUGEPAGE);
    *pointer = p;
    return device_success;
}

int device_free(void* pointer)
{
    std::free(pointer);
    return device_success;
}

int device_zero(void* pointer, size_t bytes)
{
    std::memset(pointer, 0, bytes);
    return device_success;
}

int device_copy_to_device(void* device_destination, const void* host_source, size_t bytes)
{
    std::memcpy(device_destination, host_source, bytes);
    return device_success;
}

int device_copy_to_host(void* host_destination, const void* device_source, size_t bytes)
{
    std::memcpy(host_destination, device_source, bytes);
    return device_success;
}

int device_copy_on_device(void* device_destination, const void* device_source, size_t bytes)
{
    std::memmove(device_destination, device_source, bytes);
    return device_success;
}

int device_synchronize()
{
    return device_success;
}

const char* device_error_text(int result)
{
    switch (result) {
    case device_success: return "no error";
    case device_error_invalid_value: return "invalid argument";
    case device_error_out_of_memory: return "out of memory";
    case device_error_invalid_configuration: return "invalid configuration argument";
    case device_error_invalid_device_function: return "invalid device function";
    case device_error_no_kernel_image: return "no kernel image is available for execution on the device";
    default: return "unknown error";
    }
}

struct device_event_record {
    std::chrono::steady_clock::time_point when;
};

int device_event_create(device_event* event, bool)
{
    *event = new device_event_record();
    return device_success;
}

int device_event_record_now(device_event event)
{
    event->when = std::chrono::steady_clock::now();
    return device_success;
}

int device_event_synchronize(device_event)
{
    return device_success;
}

int device_event_elapsed_ms(float* ms, device_event start, device_event stop)
{
    *ms = std::chrono::duration<float, std::milli>(stop->when - start->when).count();
    return device_success;
}

int device_event_destroy(device_event event)
{
    delete event;
    return device_success;
}
