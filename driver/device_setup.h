// Selection and description of the compute device.
#pragma once

// Returns only when the device is usable; fills g_device_props and prints the
// property list when PrintDeviceInfo is set. Ends the process with status 2 otherwise,
// or with the checked message and status −1 when a device call fails.
void device_setup(int device_number);

// Ends the process unless a device of capability major.minor runs this binary's
// kernels, given what device_code_versions reported (result, binary_version,
// ptx_version): status 2, naming the build setting that adds its architecture, when
// the binary has no code for it; the checked device-call message (status −1) when
// the query failed otherwise.
void check_device_code(int major, int minor, int result, int binary_version, int ptx_version);
