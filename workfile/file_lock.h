// Files shared with other processes, opened under a lock file "<name>.lck".
#pragma once

#include <cstdio>

FILE* open_locked(const char* name, const char* mode);
int close_locked(FILE* file);
