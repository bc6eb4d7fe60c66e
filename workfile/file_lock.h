// Lock files for files shared with other processes: "<name>.lck" exists while its owner
// works on <name>. Our lock files are written whole under a temporary name and linked to
// the lock's name, which fails when it exists: the test-and-set; deletion is the release.
// They name their owner ("<process id> <host name> <process start time>\n") so that one
// left behind by a process that died, even one whose id now belongs to another process,
// is recognised and cleared; other programs' lock files (empty, or any other content) are
// only tested for existence.
#pragma once

#include <cstdio>

constexpr int lock_name_max = 250;

struct held_lock {
    int descriptor;   // -1 when no lock file could be created (the file is used without one)
    char name[lock_name_max + 5];
};

enum lock_attempt {
    lock_taken,   // *lock holds the lock (or no lock file can be made at all, after perror)
    lock_busy,    // a live owner of this host, another host, or another program holds it
};

// One attempt to create the lock file `lock_name`; a stale one (naming a process of this
// host that no longer runs) is removed first, with one line saying so, and so are
// temporaries beside it that a killed process left.
lock_attempt try_lock_file(const char* lock_name, held_lock* lock);
// Takes the lock of `file_name` ("%.250s.lck"), waiting as long as it is busy with the
// waiting line and a reminder every minute. False after a message when the name is too
// long or a stop request ended the wait.
bool lock_file_of(const char* file_name, held_lock* lock);
void unlock_file(held_lock* lock);

// What a busy lock file says about its owner, for messages: "process <pid> of this host",
// "host <name>" or "another program".
void describe_lock_owner(const char* lock_name, char* text, int size);

// fopen under the file's lock, for at most three files at once; the lock goes with
// close_locked.
FILE* open_locked(const char* name, const char* mode);
int close_locked(FILE* file);
