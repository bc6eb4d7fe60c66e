/*
 * Puts characters on a replaced standard input and checks what key_waiting and handle_key make of
 * them: the message printed, the request returned, the settings changed and the input left over.
 * The fixture saves the real standard input and resets the settings before each test, and puts the
 * input back afterwards. A test calls use_pipe or use_terminal first, since type writes to the
 * descriptor these open, and then press runs handle_key once with its output captured.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "common/run_settings.h"
#include "common/stop_signal.h"

namespace {

// Puts a pipe or a pseudo-terminal in place of standard input for one test.
struct console_input : ::testing::Test {
    int saved_input = -1;
    // The write end of the pipe or the controlling side of the pseudo-terminal; -1 until one of
    // them is opened, so TearDown knows whether there is anything to close.
    int writer = -1;

    void SetUp() override
    {
        saved_input = dup(STDIN_FILENO);
        reset_run_settings();
    }
    void TearDown() override
    {
        dup2(saved_input, STDIN_FILENO);
        close(saved_input);
        if (writer >= 0)
            close(writer);
    }
    // Descriptor 0 becomes the only read end once the extra one is closed. The write end stays
    // open until TearDown, so an empty pipe means no key yet and not end of input.
    void use_pipe()
    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        writer = ends[1];
    }
    // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
    // becoming the controlling terminal of the test process.
    void use_terminal()
    {
        writer = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(grantpt(writer), 0);
        ASSERT_EQ(unlockpt(writer), 0);
        int terminal = open(ptsname(writer), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        struct termios mode;
        tcgetattr(terminal, &mode);
        // ICANON holds typed characters back until their line ends, which the line mode test
        // relies on; without ECHO they are not sent back to writer.
        mode.c_lflag |= ICANON;
        mode.c_lflag &= ~ECHO;
        tcsetattr(terminal, TCSANOW, &mode);
        dup2(terminal, STDIN_FILENO);
        close(terminal);
    }
    void type(const std::string& text) { ASSERT_EQ(write(writer, text.data(), text.size()), (ssize_t)text.size()); }
    // What handle_key left unread on the pipe.
    std::string rest()
    {
        std::string left;
        char c;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        // A timeout of 0 makes poll answer at once, so read is reached only when something is
        // there and cannot block on an empty pipe.
        while (poll(&input, 1, 0) > 0 && read(STDIN_FILENO, &c, 1) == 1)
            left += c;
        return left;
    }
    std::string press(key_request* request = nullptr)
    {
        ::testing::internal::CaptureStdout();
        const key_request made = handle_key();
        if (request) *request = made;
        return ::testing::internal::GetCapturedStdout();
    }
};

struct key_case {
    const char* input;
    int polite_on, save_all, roundoff;  // before
    const char* message;
    key_request request;
    int polite_on_after, save_all_after, roundoff_after;
    const char* left;  // F, f and k leave the rest of the input; every other key discards it
};

// The p key flips polite_on and keeps Polite, so turning it on again prints the stored 5. The s
// key swaps 1 and 2 but leaves 0 alone without a message, while t sets 0 and prints its line even
// when the value is 0 already. Capital P and a newline change nothing, yet still discard what
// follows them.
TEST_F(console_input, each_key_acts_as_its_table_row_says)
{
    const key_case cases[] = {
        {"Fx", 1, 0, 1, " -- Increasing fft length.\n", key_longer_length, 1, 0, 1, "x"},
        {"fx", 1, 0, 1, " -- Decreasing fft length.\n", key_shorter_length, 1, 0, 1, "x"},
        {"kx", 1, 0, 1, " -- fft length reset cancelled.\n", key_length_cancelled, 1, 0, 1, "x"},
        {"px", 1, 0, 1, "   -polite 0\n", key_no_request, 0, 0, 1, ""},
        {"px", 0, 0, 1, "   -polite 5\n", key_no_request, 1, 0, 1, ""},
        {"sx", 1, 1, 1, "   disabling -s\n", key_no_request, 1, 2, 1, ""},
        {"sx", 1, 2, 1, "   enabling -s\n", key_no_request, 1, 1, 1, ""},
        {"sx", 1, 0, 1, "", key_no_request, 1, 0, 1, ""},
        {"tx", 1, 0, 1, "   disabling -t\n", key_no_request, 1, 0, 0, ""},
        {"tx", 1, 0, 0, "   disabling -t\n", key_no_request, 1, 0, 0, ""},
        {"Pxy", 1, 1, 1, "", key_no_request, 1, 1, 1, ""},
        {"\nF", 1, 1, 1, "", key_no_request, 1, 1, 1, ""},
    };
    use_pipe();
    for (const key_case& c : cases) {
        g_settings.Polite = 5;
        g_settings.polite_on = c.polite_on;
        g_settings.SaveAllCheckpoints = c.save_all;
        g_settings.CheckRoundoffAllIterations = c.roundoff;
        type(c.input);
        key_request request = key_no_request;
        EXPECT_EQ(press(&request), c.message) << c.input;
        EXPECT_EQ(request, c.request) << c.input;
        EXPECT_EQ(g_settings.polite_on, c.polite_on_after) << c.input;
        EXPECT_EQ(g_settings.Polite, 5) << c.input;
        EXPECT_EQ(g_settings.SaveAllCheckpoints, c.save_all_after) << c.input;
        EXPECT_EQ(g_settings.CheckRoundoffAllIterations, c.roundoff_after) << c.input;
        // Besides checking the leftovers this empties the pipe, which all rows share; the "x" left
        // by an F row would otherwise be the next row's key.
        EXPECT_EQ(rest(), c.left) << c.input;
    }
}

TEST_F(console_input, s_pressed_twice_disables_then_enables)
{
    use_pipe();
    g_settings.SaveAllCheckpoints = 1;
    type("s");
    EXPECT_EQ(press(), "   disabling -s\n");
    type("s");
    EXPECT_EQ(press(), "   enabling -s\n");
    EXPECT_EQ(g_settings.SaveAllCheckpoints, 1);
}

TEST_F(console_input, key_waiting_consumes_nothing_and_each_look_takes_one_character)
{
    use_pipe();
    EXPECT_FALSE(key_waiting());
    type("FF");
    EXPECT_TRUE(key_waiting());
    EXPECT_TRUE(key_waiting());
    key_request first = key_no_request, second = key_no_request;
    press(&first);
    EXPECT_TRUE(key_waiting());
    press(&second);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(first, key_longer_length);
    EXPECT_EQ(second, key_longer_length);
}

TEST_F(console_input, terminal_in_line_mode_delivers_keys_with_their_line)
{
    use_terminal();
    EXPECT_FALSE(key_waiting());
    type("s");
    EXPECT_FALSE(key_waiting());  // not before the line is ended
    // The line now reads "stt": s is acted on and both t are dropped with the rest. The final -1
    // shows it, as a t would have set 0.
    type("tt\n");
    EXPECT_TRUE(key_waiting());
    g_settings.SaveAllCheckpoints = 1;
    EXPECT_EQ(press(), "   disabling -s\n");
    // The rest of the line was discarded.
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(g_settings.CheckRoundoffAllIterations, -1);
}

} // namespace
