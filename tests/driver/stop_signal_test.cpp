/*
 * Checks the stop handler by calling it directly and by raising real signals, looking at the
 * printed line, the g_quitting flag and the action left for each signal. The first test needs no
 * installed handler; the second installs it, raises one signal, and then shows that the next one
 * kills the process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "common/run_settings.h"
#include "common/stop_signal.h"

namespace {

void (*action_of(int signal_number))(int)
{
    struct sigaction current;
    // With a null new action sigaction only reports the current one, so asking changes nothing.
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

TEST(stop_signal, handler_requests_a_stop_and_names_the_signal)
{
    const struct {
        int signal_number;
        int selftest_level;
        const char* text;
    } cases[] = {
        {SIGINT, 0, "\tSIGINT caught, writing checkpoint.\n"},
        {SIGTERM, 0, "\tSIGTERM caught, writing checkpoint.\n"},
        {SIGHUP, 0, "\tUnknown signal caught, writing checkpoint.\n"},
        // The self-test writes no checkpoints.
        {SIGTERM, 1, "\tSIGTERM caught.\n"},
        {SIGINT, 2, "\tSIGINT caught.\n"},
    };
    for (const auto& c : cases) {
        reset_run_settings();
        g_settings.selftest_level = c.selftest_level;
        ::testing::internal::CaptureStdout();
        handle_stop_signal(c.signal_number);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(g_quitting, 1);
    }
}

TEST(stop_signal, first_signal_stops_in_order_and_a_second_one_ends_the_process)
{
    reset_run_settings();
    install_stop_handler();
    EXPECT_EQ(action_of(SIGINT), handle_stop_signal);
    EXPECT_EQ(action_of(SIGTERM), handle_stop_signal);

    ::testing::internal::CaptureStdout();
    // raise returns after the handler has run, so output and flag can be read at once.
    std::raise(SIGINT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\tSIGINT caught, writing checkpoint.\n");
    EXPECT_EQ(g_quitting, 1);
    // Both signals now take their default action, whichever came first.
    EXPECT_EQ(action_of(SIGINT), SIG_DFL);
    EXPECT_EQ(action_of(SIGTERM), SIG_DFL);
    // The signal is raised in a child process, so only that child dies.
    EXPECT_EXIT(std::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");

    // Each exponent installs it afresh.
    install_stop_handler();
    EXPECT_EQ(action_of(SIGTERM), handle_stop_signal);
    // Leaves no handler installed for tests that follow in this process.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace
