// Selection and description of the compute device.
#pragma once

// Returns only when the device is usable; fills g_device_props and prints the
// property list when PrintDeviceInfo is set. Ends the process with status 2 otherwise.
void device_setup(int device_number);
