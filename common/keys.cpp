// The interactive keys, looked at by the stage 1 loop while Interactive is on.
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/run_settings.h"
#include "common/stop_signal.h"

namespace {

bool input_ready()
{
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & POLLIN);
}

// Drops whatever else was typed; on a pipe or file, what can be read without waiting.
void discard_pending_input()
{
    if (isatty(STDIN_FILENO)) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        return;
    }
    char rest[256];
    while (input_ready() && read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
}

key_request fft_longer()
{
    std::printf(" -- Increasing fft length.\n");
    return key_longer_length;
}
key_request fft_shorter()
{
    std::printf(" -- Decreasing fft length.\n");
    return key_shorter_length;
}
key_request fft_reset_cancelled()
{
    std::printf(" -- fft length reset cancelled.\n");
    return key_length_cancelled;
}

key_request toggle_polite()
{
    run_settings& s = g_settings;
    s.polite_on = !s.polite_on;
    std::printf("   -polite %d\n", s.polite_on ? s.Polite : 0);
    return key_no_request;
}

// 2 suspends the save-all copies; 0 (never on) stays as it is.
key_request toggle_save_all()
{
    int& save = g_settings.SaveAllCheckpoints;
    if (save == 1) {
        save = 2;
        std::printf("   disabling -s\n");
    } else if (save == 2) {
        save = 1;
        std::printf("   enabling -s\n");
    }
    return key_no_request;
}

key_request stop_roundoff_checks()
{
    g_settings.CheckRoundoffAllIterations = 0;
    std::printf("   disabling -t\n");
    return key_no_request;
}

struct key_action {
    char key;
    key_request (*act)();
    bool discard_rest;
};

const key_action key_actions[] = {
    {'F', fft_longer, false},
    {'f', fft_shorter, false},
    {'k', fft_reset_cancelled, false},
    {'p', toggle_polite, true},
    {'s', toggle_save_all, true},
    {'t', stop_roundoff_checks, true},
};

} // namespace

// Standard input may be in line mode: a key then arrives with the line it was typed on.
bool key_waiting()
{
    return input_ready();
}

key_request handle_key()
{
    char key;
    key_request request = key_no_request;
    // read(2), not stdio: a buffered stream would hide the rest of the input from poll.
    if (read(STDIN_FILENO, &key, 1) == 1) {
        bool discard = true;
        for (const key_action& action : key_actions)
            if (action.key == key) {
                request = action.act();
                discard = action.discard_rest;
            }
        if (discard)
            discard_pending_input();
    }
    std::fflush(stdout);
    return request;
}
