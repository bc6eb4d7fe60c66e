// The end of an assignment, in an order that a kill or a failed write at any moment
// cannot turn into a lost result or a second one: its lines are stored first
// ("M<p>.pending"), then written to the results files, then its work line goes, then its
// checkpoint files, and last the stored lines. A start that finds stored lines finishes
// that end before anything else is done for the exponent.
#pragma once

#include <string>

#include "exponent/run_exponent.h"

enum end_status {
    end_done,      // recorded, its line and files gone
    end_failed,    // after a message: the stored lines stay and the next start records them
    end_stopped,   // a stop request ended a wait for a lock: as end_failed, without an error
};

// What an exponent from the command line stands for in the stored lines: its request.
std::string command_line_assignment(int p, int b1, int b2);

// Records the result of a finished exponent; work_file null for the command line.
end_status finish_assignment(int p, const exponent_result& result, const std::string& assignment,
                             const char* work_file);

enum stored_end {
    no_stored_end,        // nothing stored, or only files of a line already gone: run it
    stored_end_finished,  // an end was finished from stored lines: search the work file again
    stored_end_failed,
    stored_end_stopped,
};

// Before exponent p runs for `assignment`: finishes the end that an earlier start left
// half done. Stored lines are always recorded (a result that was computed is never lost);
// their work line, if it is still in the work file, goes with its checkpoint files.
stored_end finish_stored_end(int p, const std::string& assignment);
