// Runs a program in a child process and collects what it printed and how it ended.
#pragma once

#include <csignal>
#include <string>
#include <vector>

struct program_run {
    std::vector<std::string> arguments;   // without the program name
    std::string working_directory;        // empty: the caller's
    std::string input;                    // written to the child's standard input, which then closes
    std::vector<std::string> environment; // "NAME=value" entries added to (or replacing) the caller's
    bool input_is_terminal = false;       // standard input on a pseudo-terminal (line mode, no echo)
    // When the standard output or error first contains signal_after_text, the child gets
    // signal_number (then again each time the text appears once more, up to signal_count times).
    std::string signal_after_text;
    int signal_number = SIGINT;
    int signal_count = 1;
    int timeout_seconds = 120;            // the child is killed after this
};

struct program_result {
    std::string out;
    std::string err;
    int exit_status = -1;   // 0..255 when it exited
    int killed_by = 0;      // the signal that ended it, 0 when it exited
    bool timed_out = false;
};

program_result run_program(const std::string& program, const program_run& run);

// A fresh empty folder under the system's temporary folder, removed with remove_folder.
std::string make_scratch_folder();
void remove_folder(const std::string& folder);
void write_text_file(const std::string& path, const std::string& text);
std::string read_text_file(const std::string& path);
