// Everything before a run mode: banner, settings, device and FFT length table.
#pragma once

// Command line, ini file or defaults, FFT length text, Polite and the thread-count
// check; ends the process itself on any refused setting.
void settle_settings(int argc, char** argv);
// Banner, settle_settings, then the device and the FFT length table; ends the process
// on an unusable device.
void start_up(int argc, char** argv);
