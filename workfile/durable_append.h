// Appending one line to a file that other programs read, so that it is on disk before
// anything that depends on it happens (such as removing the assignment it records).
#pragma once

// Appends `line` and a newline under the file's lock (open_locked), then flushes it and
// syncs it to disk; a file whose last line has no newline gets one first. Returns 0 on
// success; -1 after a message naming the file, the failed step (open, write, sync or
// close) and the system's reason, with the file cut back to its old length so that no
// partial line stays behind.
int append_line_durably(const char* file, const char* line);
