// The device layer: the few operations the engine needs from a compute device.
// One header, two implementations chosen when the program is built:
// device_cuda.cu (CUDA runtime and cuFFT) and device_cpu.cpp (host memory, FFTW, the work pool).
// Every operation returns a result code, 0 on success; device_error_text names it.
#pragma once

#include <cstddef>

// What the program reads about its device. The CPU backend describes the processor.
struct device_properties {
    char name[256];
    int major;
    int minor;
    int clockRate;          // kHz
    int memoryClockRate;    // kHz
    size_t totalGlobalMem;
    size_t totalConstMem;
    int l2CacheSize;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsPerMultiProcessor;
    int multiProcessorCount;
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t textureAlignment;
    int deviceOverlap;
};

// Result codes shared by both backends, with the CUDA runtime's values (the CUDA
// backend passes the runtime's own codes).
constexpr int device_success = 0;
constexpr int device_error_invalid_value = 1;
constexpr int device_error_out_of_memory = 2;
constexpr int device_error_invalid_configuration = 9;  // a launch grid or block the device cannot run
constexpr int device_error_invalid_device_function = 98;
constexpr int device_error_no_kernel_image = 209;  // the binary carries no code the device runs

int device_count(int* count);
// Selects the device with blocking (sleeping) waits, set before its context exists.
int device_select(int number);
int device_get_properties(device_properties* props, int number);
int device_memory_info(size_t* free_bytes, size_t* total_bytes);

// The code the binary has for the selected device, read from a kernel's attributes:
// binary_version is the capability (10·major + minor) of the machine code the device
// runs, ptx_version that of the PTX it came from. The result is
// device_error_no_kernel_image (or ..._invalid_device_function) when there is none.
int device_code_versions(int* binary_version, int* ptx_version);
// The architectures the binary was built for, as CMAKE_CUDA_ARCHITECTURES listed them.
const char* device_code_architectures();
// Runs a one-thread kernel that writes a marker and reads it back: *ran tells
// whether the marker arrived.
int device_run_probe(bool* ran);

int device_malloc(void** pointer, size_t bytes);
int device_free(void* pointer);
int device_zero(void* pointer, size_t bytes);
int device_copy_to_device(void* device_destination, const void* host_source, size_t bytes);
int device_copy_to_host(void* host_destination, const void* device_source, size_t bytes);
int device_copy_on_device(void* device_destination, const void* device_source, size_t bytes);
int device_synchronize();
const char* device_error_text(int result);

struct device_event_record;
typedef device_event_record* device_event;
// blocking_sync: waiting for the event sleeps instead of spinning.
int device_event_create(device_event* event, bool blocking_sync);
int device_event_record_now(device_event event);
int device_event_synchronize(device_event event);
int device_event_elapsed_ms(float* ms, device_event start, device_event stop);
int device_event_destroy(device_event event);

// Unnormalized double-complex transforms of `points` points in the +1 direction:
// out[k] = sum over m of in[m] * exp(+2*pi*i*m*k/points), interleaved re/im doubles.
// Result codes are cuFFT's (0 success, 1..9 named failures).
struct fft_plan_record;
typedef fft_plan_record* fft_plan;
int fft_plan_create(fft_plan* plan, int points);
// in == out transforms in place; otherwise out of place (in is left intact on the CPU backend).
int fft_execute(fft_plan plan, double* in, double* out);
int fft_plan_destroy(fft_plan plan);
