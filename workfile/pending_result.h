// A result on its way into the results files. It is stored, synced, before the first
// results line is written and removed only after the assignment and its checkpoints are
// gone, so that a start which finds it finishes that end instead of running the
// assignment again: a kill at any moment costs neither the result nor a second line.
#pragma once

#include <string>

struct pending_result {
    int exponent;
    std::string assignment;   // the work line it answers, or the command line's request
    long long text_offset;    // size of the results file when it was stored
    long long json_offset;    // size of the JSON results file then
    std::string text_line;
    std::string json_line;    // empty when no JSON results file is written
};

// "M<p>.pending" in the working folder.
std::string pending_result_name(int p);

// The result with the present sizes of the results files (ResultsFile, JsonResultsFile).
pending_result make_pending_result(int p, const std::string& assignment, const std::string& text_line,
                                   const std::string& json_line);

// Written under a temporary name, synced and renamed into place; false after a message.
bool store_pending_result(const pending_result& pending);

enum pending_read { pending_none, pending_found, pending_damaged };
// pending_damaged after a message naming the file and what is wrong with it.
pending_read read_pending_result(int p, pending_result* pending);

// Appends each line unless the file already holds it past the stored offset (a start that
// ended after writing it). False after a message when a line could not be written.
bool record_pending_result(const pending_result& pending);

void remove_pending_result(int p);
