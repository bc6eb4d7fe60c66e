// The work-file loop: next assignment, run it, remove it, until none is left or a stop.
#pragma once

// Returns the exit status: 0 after a stop; 2 when the work file cannot be opened, holds
// no valid assignment (also its normal end) or a finished line cannot be removed; 1 when
// another instance works in this folder, or at the end when any line was passed over
// (refused by the search, or its run failed).
int run_work_loop();
