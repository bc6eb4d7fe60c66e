// Removal of a finished assignment from the work file.
#pragma once

// 0 removed; 3, 4, 5, 6 after their messages.
int clear_assignment(const char* work_file, int p);
