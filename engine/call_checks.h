// Checks after device and FFT calls: on failure print where it happened and what
// the library reported, then end the process with status -1. No recovery: the
// last checkpoint on disk is what a later run resumes from.
#pragma once

void cudaSafeCall(int result, const char* file, int line);
void cufftSafeCall(int result, const char* file, int line);
void device_sync_check(const char* file, int line);

#define DEVICE_CHECK(call) cudaSafeCall((call), __FILE__, __LINE__)
#define FFT_CHECK(call) cufftSafeCall((call), __FILE__, __LINE__)
#define DEVICE_SYNC_CHECK() device_sync_check(__FILE__, __LINE__)
