#include "workfile/file_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "driver/settings.h"

namespace {

constexpr int lock_name_max = 250;
constexpr int lock_table_size = 3;
// After this long a lock file is most likely left over from a process that ended
// without releasing it; the user is told once which file to delete.
constexpr long stale_lock_notice_ms = 60000;

struct lock_entry {
    int descriptor;   // -1 when no lock file could be created
    FILE* file;
    char lock_name[lock_name_max + 5];
};

lock_entry g_lock_table[lock_table_size];
unsigned g_lock_count = 0;

// Releases the lock file of an entry; one that was never created is left alone, since a
// file of that name may be another process's lock.
void release_lock(const lock_entry& entry)
{
    if (entry.descriptor < 0) return;
    if (close(entry.descriptor) != 0) std::perror("Failed to close lockfile");
    if (unlink(entry.lock_name) != 0) std::perror("Failed to delete lockfile");
}

// Exclusive creation of the lock file is the test-and-set; polls with a growing sleep
// capped at one second. Returns false when a stop request ended the wait.
bool acquire_lock(lock_entry* entry, const char* name)
{
    int wait_ms = 0;
    long waited_ms = 0;
    bool noticed = false;
    while ((entry->descriptor = open(entry->lock_name, O_RDWR | O_CREAT | O_EXCL, 0600)) < 0) {
        if (errno != EEXIST) {
            std::perror("Cannot open lockfile");
            return true;
        }
        if (g_quitting != 0) {
            std::fprintf(stderr, "Stopped waiting for the lock on %.250s\n", name);
            std::fflush(stderr);
            return false;
        }
        if (wait_ms == 0) {
            std::fprintf(stderr, "%.250s is locked, waiting ...\n", name);
            std::fflush(stderr);
        }
        if (waited_ms >= stale_lock_notice_ms && !noticed) {
            std::fprintf(stderr,
                         "%s has been there for a minute; if no other instance of this "
                         "program is running, delete it.\n",
                         entry->lock_name);
            std::fflush(stderr);
            noticed = true;
        }
        if (wait_ms < 1000) ++wait_ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        waited_ms += wait_ms;
    }
    if (wait_ms > 0) {
        std::printf("Locked %.250s\n", name);
        std::fflush(stdout);
    }
    return true;
}

} // namespace

FILE* open_locked(const char* name, const char* mode)
{
    if (std::strlen(name) > static_cast<size_t>(lock_name_max)) {
        std::fprintf(stderr, "Cannot open %.250s: Name too long.\n", name);
        std::fflush(stderr);
        return nullptr;
    }
    if (g_lock_count >= static_cast<unsigned>(lock_table_size)) {
        std::fprintf(stderr, "Cannot open %.250s: Too many locked files.\n", name);
        std::fflush(stderr);
        return nullptr;
    }
    lock_entry& entry = g_lock_table[g_lock_count];
    std::snprintf(entry.lock_name, sizeof entry.lock_name, "%.250s.lck", name);
    if (!acquire_lock(&entry, name)) return nullptr;

    entry.file = std::fopen(name, mode);
    if (!entry.file) {
        std::fprintf(stderr, "Cannot open %.250s: %s\n", name, std::strerror(errno));
        std::fflush(stderr);
        release_lock(entry);
        return nullptr;
    }
    ++g_lock_count;
    return entry.file;
}

int close_locked(FILE* file)
{
    if (!file) return -1;
    for (unsigned i = 0; i < g_lock_count; ++i) {
        if (g_lock_table[i].file != file) continue;
        int result = std::fclose(file);
        release_lock(g_lock_table[i]);
        for (unsigned j = i + 1; j < g_lock_count; ++j) g_lock_table[j - 1] = g_lock_table[j];
        --g_lock_count;
        return result;
    }
    std::fprintf(stderr, "File was not locked!\n");
    std::fflush(stderr);
    return std::fclose(file);
}
