// Removal of a finished assignment from the work file.
#pragma once

// Under the work file's lock ("<work file>.lck"): 0 removed; 3 work file unreadable,
// 4 temporary file not created or not written whole, 5 no valid line for p, 6 rename
// failed, 7 a stop request ended the wait for the lock; each after its message. On any
// failure the work file is left as it was. The line removed is the first valid line for p
// whose text is line_text (the line that was run: no other line is taken for it), or the
// first valid line for p when line_text is null.
int clear_assignment(const char* work_file, int p, const char* line_text = nullptr);

enum line_presence { line_present, line_absent, line_unknown };
// Whether a line of the work file is `line_text`, as read (without its line end);
// line_unknown when the file exists but cannot be read.
line_presence work_file_has_line(const char* work_file, const char* line_text);
