// The GPU runs the shared kernels at every length, stage 2's products included.
#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/spectral_products.h"

bool cpu_square_step(int, float, bool, bool)
{
    return false;
}

bool cpu_square_covers(int)
{
    return false;
}

size_t cpu_square_buffer_bytes(int)
{
    return 0;
}

void cpu_square_release() {}

void cpu_square_leave() {}

void cpu_square_drop() {}

void cpu_forward(int, const double*, double*) {}

void cpu_multiply(int, double*, const double*, const double*, const double*, float, int32_t*) {}

void cpu_multiply_in_place(int, double*, const double*, const double*, float, int32_t*) {}

void cpu_forward_and_multiply(int, double*, const double*, double*, float) {}

void cpu_square_in_place(int, double*, float) {}

void cpu_sum_of_products(int, double*, const product_term*, int, float) {}

bool cpu_sums_of_products(int, double* const*, const product_term*, int, int, float)
{
    return false;
}
