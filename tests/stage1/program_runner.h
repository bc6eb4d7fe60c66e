// Runs the built program in the current folder and collects what it prints.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct program_result {
    int status;          // exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// With a non-empty stop_after, SIGINT is sent once the output holds that text and a
// line end after it.
inline program_result run_program(const std::vector<std::string>& args, const std::string& stop_after = "")
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {-1, "pipe failed"};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TORVEL_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TORVEL_BINARY, argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    program_result result = {-1, ""};
    bool stopped = stop_after.empty();
    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.output.append(buffer, got);
        size_t at = stopped ? std::string::npos : result.output.find(stop_after);
        if (at != std::string::npos && result.output.find('\n', at) != std::string::npos) {
            kill(child, SIGINT);
            stopped = true;
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}
