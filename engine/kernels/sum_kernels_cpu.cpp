// The sum-of-products kernels in loops over the pairs, parallel when the length is large.
#include "engine/call_checks.h"
#include "engine/device/device_cpu_limits.h"
#include "engine/device/work_pool.h"
#include "engine/kernels/sum_kernels.h"
#include "engine/kernels/sum_kernels_launch.h"

namespace {

// Calls body once for each j below blocks * threads, in no order to rely on; pairs touch disjoint
// positions. With n = 32 that is 8 calls: j = 0 takes points 0 and 8, j = 1 takes 1 and 15.
template <class Body>
void for_each_pair(int blocks, int threads, Body body)
{
    DEVICE_CHECK(cpu_launch_result(blocks, 1, threads));
    work_pool_for(long(blocks) * threads, 1L << 14, [&](long k) { body(int(k)); });
}

}  // namespace

// Adds to acc, so acc needs starting values before the first term.
void launch_accumulate_product_kernel(int blocks, int threads, double* acc, const double* a, const double* b,
                                      const double* c, double scale, int n)
{
    for_each_pair(blocks, threads, [=](int j) { accumulate_product_kernel(j, acc, a, b, c, scale, n); });
}

// Run once, after the last accumulation: acc is overwritten in place and no longer holds a
// spectrum that can take further terms.
void launch_repack_sum_kernel(int blocks, int threads, double* acc, const double* twiddle, int n)
{
    for_each_pair(blocks, threads, [=](int j) { repack_sum_kernel(j, acc, twiddle, n); });
}
