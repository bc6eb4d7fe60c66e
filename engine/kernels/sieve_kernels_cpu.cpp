#include "engine/call_checks.h"
#include "engine/device/device_cpu_limits.h"
#include "engine/device/work_pool.h"
#include "engine/kernels/sieve_kernel.h"
#include "engine/kernels/sieve_kernel_launch.h"

// Blocks in parallel; inside a block each phase runs for every thread before the next,
// which is what the barriers of the GPU version guarantee.
void launch_segsieve_kernel(int grid_side, const uint32_t* primes, int count, int batches, uint32_t limit,
                            uint8_t* out)
{
    DEVICE_CHECK(cpu_launch_result(grid_side, grid_side, sieve_threads));
    const sieve_patterns patterns = {_step5, _step7, _step11, _step13, _step17, _step19};
    const int blocks = grid_side * grid_side;
    work_pool_for(blocks, 16, [&](long k) {
        const int block = int(k);
        sieve_scratch scratch;
        for (int t = 0; t < sieve_threads; t++) segsieve_init_phase(block, t, scratch, limit, patterns);
        for (int t = 0; t < sieve_threads; t++) segsieve_stride_phase(block, t, scratch, primes, count, batches);
        for (int t = 0; t < sieve_threads; t++) segsieve_write_phase(block, t, scratch, limit, out);
    });
}
