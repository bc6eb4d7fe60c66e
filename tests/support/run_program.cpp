/*
 * Starts a program with its standard streams redirected, then serves it from one poll loop that
 * feeds the input, gathers both outputs, sends signals on request and enforces the time limit.
 * Once both outputs have ended or the time is up, the child is reaped and its wait status becomes
 * an exit status or a signal number. The environment, arguments and terminal are prepared before
 * the fork. The folder and text file helpers at the end share no state with the runner.
 */
#include "tests/support/run_program.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

// Names are compared whole, up to the '=': adding "PATH=/x" drops an inherited "PATH=/bin" but
// keeps "PATHEXT=a". Added entries go last, in their given order.
std::vector<std::string> merged_environment(const std::vector<std::string>& added)
{
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& a : added)
            replaced = replaced || a.substr(0, a.find('=')) == name;
        if (!replaced)
            result.push_back(entry);
    }
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

// The child side of the pseudo-terminal: a new session makes it the controlling terminal.
int open_terminal_input(int* master)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        return -1;
    int slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return -1;
    struct termios mode;
    tcgetattr(slave, &mode);
    // Only echo is turned off; canonical mode is left as it was.
    mode.c_lflag &= ~(ECHO | ECHONL);
    tcsetattr(slave, TCSANOW, &mode);
    return slave;
}

// Storing -1 makes a second call harmless, so the cleanup after the loop can name descriptors that
// the loop has already closed.
void close_if_open(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The part must not be empty, or
// the search would never advance; run_program checks that first.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// When a pipe or the terminal cannot be set up, the untouched result is returned: exit_status -1
// with killed_by 0, which neither an exit nor a signal produces.
program_result run_program(const std::string& program, const program_run& run)
{
    program_result result;
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    int terminal = -1, terminal_slave = -1;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return result;
    if (run.input_is_terminal) {
        terminal_slave = open_terminal_input(&terminal);
        if (terminal_slave < 0)
            return result;
    } else if (pipe(in_pipe) != 0) {
        return result;
    }

    // The pointer arrays point into these strings, so env and args must stay unchanged until
    // execve has used them. Both arrays end with a null pointer, as execve requires.
    std::vector<std::string> env = merged_environment(run.environment);
    std::vector<char*> env_pointers;
    for (std::string& e : env)
        env_pointers.push_back(&e[0]);
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = run.arguments;
    args.insert(args.begin(), program);
    std::vector<char*> arg_pointers;
    for (std::string& a : args)
        arg_pointers.push_back(&a[0]);
    arg_pointers.push_back(nullptr);

    // A child that ends without reading its input must not kill the caller.
    std::signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        // An ignored signal stays ignored across execve, so the default is restored for the
        // program under test.
        std::signal(SIGPIPE, SIG_DFL);
        if (run.input_is_terminal) {
            setsid();
            dup2(terminal_slave, STDIN_FILENO);
        } else {
            dup2(in_pipe[0], STDIN_FILENO);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The child also inherited the write end of its own input pipe; left open, it would keep
        // the program from ever seeing the end of its input.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        if (!run.working_directory.empty() && chdir(run.working_directory.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), arg_pointers.data(), env_pointers.data());
        // Reached only when execve failed; the caller then sees exit_status 127, or 126 when the
        // working directory could not be entered. _exit leaves the stdio buffers copied from the
        // parent unflushed.
        _exit(127);
    }
    // The parent's copies of the write ends must go, or reading the outputs would never reach
    // their end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close_if_open(&in_pipe[0]);
    close_if_open(&terminal_slave);

    // Terminal input stays open (a closed terminal reads as hang-up); pipe input is closed
    // once written so that the child sees its end.
    int input_fd = run.input_is_terminal ? terminal : in_pipe[1];
    size_t input_written = 0;
    if (run.input.empty() && !run.input_is_terminal)
        close_if_open(&in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
    int signals_sent = 0;
    int open_streams = 2;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (open_streams > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        struct pollfd watched[3];
        int count = 0;
        for (int k = 0; k < 2; ++k)
            if (fds[k] >= 0)
                watched[count++] = {fds[k], POLLIN, 0};
        bool writing = input_fd >= 0 && input_written < run.input.size();
        if (writing)
            watched[count++] = {input_fd, POLLOUT, 0};
        // Waiting at most 100 ms per round lets the deadline be noticed even when the child prints
        // nothing.
        if (poll(watched, count, 100) < 0 && errno != EINTR)
            break;
        for (int w = 0; w < count; ++w) {
            if (!watched[w].revents)
                continue;
            if (writing && watched[w].fd == input_fd) {
                ssize_t n = write(input_fd, run.input.data() + input_written, run.input.size() - input_written);
                // A failed write counts as zero bytes, so the same rest is offered again in a
                // later round.
                input_written += n > 0 ? n : 0;
                if (input_written == run.input.size() && !run.input_is_terminal) {
                    close_if_open(&in_pipe[1]);
                    input_fd = -1;
                }
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                if (watched[w].fd != fds[k])
                    continue;
                char buffer[4096];
                ssize_t n = read(fds[k], buffer, sizeof buffer);
                if (n > 0) {
                    // A read that returns 0 or fails ends that stream; the loop finishes when both
                    // have ended.
                    sinks[k]->append(buffer, n);
                } else {
                    close(fds[k]);
                    fds[k] = -1;
                    --open_streams;
                }
            }
        }
        // The whole collected output is searched, so a text split over two reads is still found.
        // At most one signal goes out per round: if the text arrives twice at once and
        // signal_count is 2, the second signal follows in the next round.
        if (!run.signal_after_text.empty() && signals_sent < run.signal_count &&
            count_of(result.out + result.err, run.signal_after_text) > static_cast<size_t>(signals_sent)) {
            kill(child, run.signal_number);
            ++signals_sent;
        }
    }
    for (int k = 0; k < 2; ++k)
        close_if_open(&fds[k]);
    close_if_open(&in_pipe[1]);
    close_if_open(&terminal);

    int status = 0;
    // After a timeout this collects the killed child, so timed_out normally comes with killed_by
    // set to SIGKILL.
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.killed_by = WTERMSIG(status);
    return result;
}

std::string make_scratch_folder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvel_test_XXXXXX";
    // mkdtemp replaces the X's in place and so needs a writable, null-terminated buffer. An empty
    // string reports failure, and remove_folder ignores it.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void remove_folder(const std::string& folder)
{
    if (folder.empty())
        return;
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed.
    // FTW_PHYS does not follow symbolic links, so a link is deleted and its target stays.
    nftw(folder.c_str(),
         [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

void write_text_file(const std::string& path, const std::string& text)
{
    // Replaces existing content; the temporary stream is flushed and closed at the end of this
    // statement.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
