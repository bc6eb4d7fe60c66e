#include "workfile/instance_lock.h"

#include <cstdio>
#include <cstdlib>

#include "workfile/file_lock.h"

namespace {

const char folder_lock_name[] = "Torvel.lck";

held_lock g_folder_lock = {-1, ""};
held_lock g_work_file_lock = {-1, ""};

void release_instance_locks()
{
    unlock_file(&g_work_file_lock);
    unlock_file(&g_folder_lock);
}

// Takes `lock_name` for the whole process; otherwise *owner describes who holds it.
bool claim(const char* lock_name, held_lock* lock, char* owner, int owner_size)
{
    static bool release_registered = false;
    if (try_lock_file(lock_name, lock) == lock_taken) {
        if (!release_registered) std::atexit(release_instance_locks);
        release_registered = true;
        return true;
    }
    describe_lock_owner(lock_name, owner, owner_size);
    return false;
}

} // namespace

bool claim_working_folder()
{
    char owner[320];
    if (claim(folder_lock_name, &g_folder_lock, owner, sizeof owner)) return true;
    std::fprintf(stderr,
                 "Another instance works in this folder: %s is held by %s.\n"
                 "Only one instance may run in a folder; delete %s only if no other instance uses it.\n",
                 folder_lock_name, owner, folder_lock_name);
    std::fflush(stderr);
    return false;
}

bool claim_work_file(const char* work_file)
{
    // The lock sits beside the work file, so every folder that names the file by any path
    // to the same folder finds the same lock.
    char lock_name[lock_name_max + 5];
    std::snprintf(lock_name, sizeof lock_name, "%.240s.instance.lck", work_file);
    char owner[320];
    if (claim(lock_name, &g_work_file_lock, owner, sizeof owner)) return true;
    std::fprintf(stderr, "Another instance runs the work file %s: %s is held by %s; delete it only if no other "
                         "instance uses that work file.\n",
                 work_file, lock_name, owner);
    std::fflush(stderr);
    return false;
}
