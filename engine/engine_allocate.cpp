// Plan and device buffers of the live transform: made in one fixed order, released
// in another. The per-block buffers have room for n/T blocks, twice the norm1 count.
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"

namespace {

template <class T>
void allocate(T** pointer, size_t bytes, const char* file, int line)
{
    void* p = nullptr;
    cudaSafeCall(device_malloc(&p, bytes), file, line);
    *pointer = static_cast<T*>(p);
}

}  // namespace

// Each allocation reports its own line when it fails.
#define ALLOCATE(pointer, bytes) allocate(&(pointer), (bytes), __FILE__, __LINE__)

void engine_allocate(int n)
{
    transform_state& s = g_transform;
    const size_t length = size_t(n);
    const size_t T = size_t(g_norm1_threads);
    FFT_CHECK(fft_plan_create(&s.plan, n / 2));
    ALLOCATE(s.d_data, 8 * length);
    ALLOCATE(s.d_twiddle, 2 * length);
    ALLOCATE(s.d_digits, 8 * length);
    ALLOCATE(s.d_err, 4);
    ALLOCATE(s.d_weights, 8 * length);
    ALLOCATE(s.d_block_weights, 16 * length / T);
    ALLOCATE(s.d_pairs32, 8 * length / T);
    ALLOCATE(s.d_pairs64, 16 * length / T);
    DEVICE_CHECK(device_zero(s.d_err, 4));
    ALLOCATE(s.d_carry64, 8 * length / T);
    ALLOCATE(s.d_carry32, 4 * length / T);
    s.n = n;
}

size_t engine_device_bytes(int n, int norm1_threads)
{
    const size_t length = size_t(n), T = size_t(norm1_threads);
    return (8 + 2 + 8 + 8) * length + 4 + (16 + 8 + 16 + 8 + 4) * length / T;
}

void engine_teardown()
{
    transform_state& s = g_transform;
    // Nothing to free after a set-up that stopped before allocating.
    if (!s.plan) return;
    cpu_square_release();
    FFT_CHECK(fft_plan_destroy(s.plan));
    DEVICE_CHECK(device_free(s.d_data));
    DEVICE_CHECK(device_free(s.d_twiddle));
    DEVICE_CHECK(device_free(s.d_digits));
    DEVICE_CHECK(device_free(s.d_err));
    DEVICE_CHECK(device_free(s.d_block_weights));
    DEVICE_CHECK(device_free(s.d_weights));
    DEVICE_CHECK(device_free(s.d_pairs32));
    DEVICE_CHECK(device_free(s.d_pairs64));
    DEVICE_CHECK(device_free(s.d_carry64));
    DEVICE_CHECK(device_free(s.d_carry32));
    s.plan = nullptr;
    s.d_data = s.d_twiddle = s.d_weights = s.d_block_weights = nullptr;
    s.d_digits = s.d_pairs32 = s.d_carry32 = nullptr;
    s.d_err = nullptr;
    s.d_pairs64 = s.d_carry64 = nullptr;
}
