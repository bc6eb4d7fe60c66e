// Removal of a finished assignment from the work file.
#pragma once

// Under the work file's lock ("<work file>.lck"): 0 removed; 3 work file unreadable,
// 4 temporary file not created or not written whole, 5 no valid line for p, 6 rename
// failed, 7 a stop request ended the wait for the lock; each after its message. On any
// failure the work file is left as it was.
int clear_assignment(const char* work_file, int p);
