// The search for the next assignment in the work file.
#pragma once

#include <string>
#include <vector>

#include "common/assignment.h"

// Lines a process passes over, each reported once: lines the search refuses and lines
// whose run failed. Later searches skip them silently; they stay in the work file.
struct passed_over_lines {
    std::vector<std::string> texts;
    std::string found;   // the line the last successful search returned
};

// Reads the work file under its lock. 0 found (copied into *current), 1 cannot open,
// 2 no valid assignment, 3 a stop request ended the wait for the lock; each code but 0
// after its message. Without a record every refused line is reported at every search.
int get_next_assignment(const char* work_file, assignment* current, passed_over_lines* passed = nullptr);
