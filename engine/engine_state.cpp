// Process-wide state of the engine: the one live transform, the device record
// and the block sizes (replaced per FFT length by the thread settings).
#include "engine/engine.h"

transform_state g_transform;
device_properties g_device_props;

int g_norm1_threads = 256;
int g_mult_threads = 128;
int g_norm2_threads = 128;
