#include "driver/start_up.h"

#include <cstdio>
#include <cstdlib>

#include "common/run_settings.h"
#include "common/stop_signal.h"
#include "driver/command_line.h"
#include "driver/device_setup.h"
#include "driver/ini_file.h"
#include "driver/ini_settings.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"

void settle_settings(int argc, char** argv)
{
    reset_run_settings();
    parse_command_line(argc, argv);

    run_settings& s = g_settings;
    if (ini_file_exists(s.ini_file_name)) {
        resolve_ini_settings();
    } else {
        std::fprintf(stderr, "Warning: Couldn't find .ini file. Using defaults for non-specified options.\n");
        std::fflush(stderr);
        apply_default_settings();
    }
    if (s.fft_length_setting < 0)
        s.fft_length_setting = parse_fft_length(s.FFTLength);

    // Polite 0 from the ini file means the same as -polite 0: synchronise never.
    if (s.Polite == 0) {
        s.Polite = 1;
        s.polite_on = 0;
    } else if (s.polite_on < 0) {
        s.polite_on = 1;
    }

    require_valid_threads(s.Threads);
    g_norm1_threads = s.Threads;
    // fft_length_setting stays as the value every work-file assignment starts from.
    g_assignment.fft_length = s.fft_length_setting;
}

void start_up(int argc, char** argv)
{
    install_start_up_signals();
    std::printf("%s\n", version_string);
    std::fflush(stdout);
    settle_settings(argc, argv);
    // From here a stop request ends each long step of every mode in order.
    install_stop_handler();
    device_setup(g_settings.DeviceNumber);
    g_fft_count = read_fft_lengths();
    // A length (not a table index) beyond the table would refuse every exponent.
    const int length = g_settings.fft_length_setting;
    if (length >= g_fft_count && !fft_length_in_table_range(length))
        std::exit(2);
}
