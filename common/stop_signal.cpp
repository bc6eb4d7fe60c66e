#include "common/stop_signal.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "common/run_settings.h"

namespace {

void append(char* line, size_t* length, const char* text)
{
    size_t n = std::strlen(text);
    std::memcpy(line + *length, text, n);
    *length += n;
}

void set_stop_action(void (*action)(int))
{
    struct sigaction request;
    std::memset(&request, 0, sizeof request);
    request.sa_handler = action;
    sigemptyset(&request.sa_mask);
    // Interrupted file and console calls resume instead of failing with EINTR.
    request.sa_flags = SA_RESTART;
    sigaction(SIGINT, &request, nullptr);
    sigaction(SIGTERM, &request, nullptr);
}

} // namespace

// Runs asynchronously: only a store, strlen/memcpy into a local line, write(2) and
// sigaction, all safe inside a signal handler.
void handle_stop_signal(int signal_number)
{
    g_quitting = 1;
    char line[64];
    size_t length = 0;
    append(line, &length,
           signal_number == SIGINT ? "\tSIGINT" : signal_number == SIGTERM ? "\tSIGTERM" : "\tUnknown signal");
    append(line, &length, " caught");
    if (g_settings.selftest_level == 0)
        append(line, &length, ", writing checkpoint");
    append(line, &length, ".\n");
    ssize_t written = write(STDOUT_FILENO, line, length);
    (void)written;
    // The orderly stop may take a while; a second signal ends the process at once.
    set_stop_action(SIG_DFL);
}

void install_stop_handler()
{
    set_stop_action(handle_stop_signal);
}

void install_start_up_signals()
{
    install_stop_handler();
    // Past the file size limit a write then fails with EFBIG and is reported like a full
    // disk, where the default action would end the process in the middle of a line.
    std::signal(SIGXFSZ, SIG_IGN);
}
