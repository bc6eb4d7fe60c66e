#include "workfile/instance_lock.h"

#include <cstdio>
#include <cstdlib>

#include "workfile/file_lock.h"

namespace {

const char instance_lock_name[] = "Torvel.lck";

held_lock g_instance_lock = {-1, ""};

void release_instance_lock() { unlock_file(&g_instance_lock); }

} // namespace

bool claim_working_folder()
{
    if (try_lock_file(instance_lock_name, &g_instance_lock) == lock_taken) {
        std::atexit(release_instance_lock);
        return true;
    }
    char owner[320];
    describe_lock_owner(instance_lock_name, owner, sizeof owner);
    std::fprintf(stderr,
                 "Another instance works in this folder: %s is held by %s.\n"
                 "Only one instance may run in a folder; delete %s only if no other instance uses it.\n",
                 instance_lock_name, owner, instance_lock_name);
    std::fflush(stderr);
    return false;
}
