// CUDA backend of the device layer: the CUDA runtime and cuFFT. Result codes are
// the libraries' own, passed through unchanged.
#include "engine/device/device.h"

#include <cuda_runtime.h>
#include <cufft.h>

#include <cstdio>

int device_count(int* count)
{
    return cudaGetDeviceCount(count);
}

// In current toolkits cudaSetDevice creates the primary context, and flags set
// after it need not reach that context; cudaInitDevice creates it with the flag.
int device_select(int number)
{
    const cudaError_t result = cudaInitDevice(number, cudaDeviceScheduleBlockingSync, cudaInitDeviceFlagsAreValid);
    if (result != cudaSuccess) return result;
    return cudaSetDevice(number);
}

int device_get_properties(device_properties* props, int number)
{
    cudaDeviceProp p;
    cudaError_t result = cudaGetDeviceProperties(&p, number);
    if (result != cudaSuccess) return result;
    std::snprintf(props->name, sizeof props->name, "%s", p.name);
    props->major = p.major;
    props->minor = p.minor;
    props->totalGlobalMem = p.totalGlobalMem;
    props->totalConstMem = p.totalConstMem;
    props->l2CacheSize = p.l2CacheSize;
    props->sharedMemPerBlock = p.sharedMemPerBlock;
    props->regsPerBlock = p.regsPerBlock;
    props->warpSize = p.warpSize;
    props->memPitch = p.memPitch;
    props->maxThreadsPerBlock = p.maxThreadsPerBlock;
    props->maxThreadsPerMultiProcessor = p.maxThreadsPerMultiProcessor;
    props->multiProcessorCount = p.multiProcessorCount;
    for (int i = 0; i < 3; ++i) {
        props->maxThreadsDim[i] = p.maxThreadsDim[i];
        props->maxGridSize[i] = p.maxGridSize[i];
    }
    props->textureAlignment = p.textureAlignment;
    // Recent toolkits dropped these fields from cudaDeviceProp; the attributes remain.
    const struct {
        int* field;
        cudaDeviceAttr attribute;
    } attributes[] = {
        {&props->clockRate, cudaDevAttrClockRate},
        {&props->memoryClockRate, cudaDevAttrMemoryClockRate},
        {&props->deviceOverlap, cudaDevAttrGpuOverlap},
    };
    for (const auto& a : attributes) {
        result = cudaDeviceGetAttribute(a.field, a.attribute, number);
        if (result != cudaSuccess) return result;
    }
    return cudaSuccess;
}

namespace {

constexpr int probe_marker = 0x7e57;

__global__ void probe_kernel(int* out)
{
    *out = probe_marker;
}

}  // namespace

int device_code_versions(int* binary_version, int* ptx_version)
{
    *binary_version = 0;
    *ptx_version = 0;
    cudaFuncAttributes attributes;
    const cudaError_t result = cudaFuncGetAttributes(&attributes, probe_kernel);
    if (result != cudaSuccess) return result;
    *binary_version = attributes.binaryVersion;
    *ptx_version = attributes.ptxVersion;
    return cudaSuccess;
}

const char* device_code_architectures()
{
    return TORVEL_CUDA_ARCHITECTURES;
}

int device_run_probe(bool* ran)
{
    *ran = false;
    int* marker = nullptr;
    cudaError_t result = cudaMalloc(&marker, sizeof *marker);
    if (result != cudaSuccess) return result;
    int value = 0;
    result = cudaMemset(marker, 0, sizeof *marker);
    if (result == cudaSuccess) {
        probe_kernel<<<1, 1>>>(marker);
        result = cudaGetLastError();
    }
    if (result == cudaSuccess) result = cudaMemcpy(&value, marker, sizeof value, cudaMemcpyDeviceToHost);
    const cudaError_t freed = cudaFree(marker);
    if (result == cudaSuccess) result = freed;
    *ran = value == probe_marker;
    return result;
}

int device_memory_info(size_t* free_bytes, size_t* total_bytes)
{
    return cudaMemGetInfo(free_bytes, total_bytes);
}

int device_malloc(void** pointer, size_t bytes)
{
    return cudaMalloc(pointer, bytes);
}

int device_free(void* pointer)
{
    return cudaFree(pointer);
}

int device_zero(void* pointer, size_t bytes)
{
    return cudaMemset(pointer, 0, bytes);
}

int device_copy_to_device(void* device_destination, const void* host_source, size_t bytes)
{
    return cudaMemcpy(device_destination, host_source, bytes, cudaMemcpyHostToDevice);
}

int device_copy_to_host(void* host_destination, const void* device_source, size_t bytes)
{
    return cudaMemcpy(host_destination, device_source, bytes, cudaMemcpyDeviceToHost);
}

int device_copy_on_device(void* device_destination, const void* device_source, size_t bytes)
{
    return cudaMemcpy(device_destination, device_source, bytes, cudaMemcpyDeviceToDevice);
}

int device_synchronize()
{
    return cudaDeviceSynchronize();
}

const char* device_error_text(int result)
{
    return cudaGetErrorString(static_cast<cudaError_t>(result));
}

struct device_event_record {
    cudaEvent_t event;
};

int device_event_create(device_event* event, bool blocking_sync)
{
    *event = nullptr;
    cudaEvent_t e;
    const cudaError_t result = blocking_sync ? cudaEventCreateWithFlags(&e, cudaEventBlockingSync) : cudaEventCreate(&e);
    if (result != cudaSuccess) return result;
    *event = new device_event_record{e};
    return cudaSuccess;
}

int device_event_record_now(device_event event)
{
    return cudaEventRecord(event->event, 0);
}

int device_event_synchronize(device_event event)
{
    return cudaEventSynchronize(event->event);
}

int device_event_elapsed_ms(float* ms, device_event start, device_event stop)
{
    return cudaEventElapsedTime(ms, start->event, stop->event);
}

int device_event_destroy(device_event event)
{
    const cudaError_t result = cudaEventDestroy(event->event);
    delete event;
    return result;
}

struct fft_plan_record {
    cufftHandle handle;
};

int fft_plan_create(fft_plan* plan, int points)
{
    *plan = nullptr;
    cufftHandle handle;
    const cufftResult result = cufftPlan1d(&handle, points, CUFFT_Z2Z, 1);
    if (result != CUFFT_SUCCESS) return result;
    *plan = new fft_plan_record{handle};
    return CUFFT_SUCCESS;
}

int fft_execute(fft_plan plan, double* in, double* out)
{
    return cufftExecZ2Z(plan->handle, reinterpret_cast<cufftDoubleComplex*>(in),
                        reinterpret_cast<cufftDoubleComplex*>(out), CUFFT_INVERSE);
}

int fft_plan_destroy(fft_plan plan)
{
    const cufftResult result = cufftDestroy(plan->handle);
    delete plan;
    return result;
}
