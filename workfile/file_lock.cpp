#include "workfile/file_lock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/run_settings.h"

namespace {

constexpr int lock_table_size = 3;
constexpr int host_name_max = 255;
// How often a long wait for a lock says again which file holds it up.
constexpr auto reminder_interval = std::chrono::minutes(1);
// A stop request ends a wait only after this long: a lock held by another program is
// normally released within milliseconds, and giving up at once would leave a finished
// assignment in the work file or a result unwritten.
constexpr auto stop_grace = std::chrono::seconds(1);

struct lock_entry {
    held_lock lock;
    FILE* file;
};

lock_entry g_lock_table[lock_table_size];
unsigned g_lock_count = 0;

const char* this_host()
{
    static char host[host_name_max + 1];
    if (host[0] == 0 && gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
    return host;
}

enum owner_kind { owner_unknown, owner_other_host, owner_alive, owner_dead };

struct lock_owner {
    owner_kind kind;
    long pid;
    char host[host_name_max + 1];
};

// The owner a lock file names, as this program writes it: "<pid> <host>\n". An empty file
// or any other content belongs to another program.
lock_owner read_owner(int fd)
{
    lock_owner owner{owner_unknown, 0, ""};
    char text[host_name_max + 32];
    ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) return owner;
    text[length] = 0;
    char end = 0;
    if (std::sscanf(text, "%ld %255s%c", &owner.pid, owner.host, &end) != 3 || end != '\n' ||
        owner.pid <= 0 || owner.pid > INT_MAX)
        return owner;
    if (std::strcmp(owner.host, this_host()) != 0) {
        owner.kind = owner_other_host;
        return owner;
    }
    // Our own id in a lock we do not hold: the process that left it ended and the id was
    // given out again (as in a restarted container, where ids start over).
    pid_t pid = static_cast<pid_t>(owner.pid);
    bool alive = pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
    owner.kind = alive ? owner_alive : owner_dead;
    return owner;
}

void write_owner(int fd)
{
    char text[host_name_max + 32];
    int length = std::snprintf(text, sizeof text, "%ld %s\n", static_cast<long>(getpid()), this_host());
    // A lock file left empty by a failed write is still a lock; others just wait for it.
    ssize_t written = write(fd, text, static_cast<size_t>(length));
    (void)written;
}

// Removes the lock file when it names a process of this host that has ended. flock keeps
// two instances that find the same stale file apart: it is unlinked only while the name
// still refers to the file found stale, never a lock another instance has just taken in
// its place. Returns true when the name may be tried again (removed, or gone already).
bool clear_if_stale(const char* lock_name)
{
    int fd = open(lock_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool retry = false;
    struct stat opened, named;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0) {
        if (stat(lock_name, &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            retry = true;
        } else {
            lock_owner owner = read_owner(fd);
            if (owner.kind == owner_dead && unlink(lock_name) == 0) {
                std::fprintf(stderr, "Removed %s: it was left by process %ld, which is no longer running.\n",
                             lock_name, owner.pid);
                std::fflush(stderr);
                retry = true;
            }
        }
    }
    close(fd);
    return retry;
}

} // namespace

lock_attempt try_lock_file(const char* lock_name, held_lock* lock)
{
    std::snprintf(lock->name, sizeof lock->name, "%s", lock_name);
    for (;;) {
        lock->descriptor = open(lock_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (lock->descriptor >= 0) {
            write_owner(lock->descriptor);
            return lock_taken;
        }
        if (errno != EEXIST) {
            std::perror("Cannot open lockfile");
            return lock_taken;
        }
        if (!clear_if_stale(lock_name)) return lock_busy;
    }
}

void describe_lock_owner(const char* lock_name, char* text, int size)
{
    int fd = open(lock_name, O_RDONLY | O_CLOEXEC);
    lock_owner owner{owner_unknown, 0, ""};
    if (fd >= 0) {
        owner = read_owner(fd);
        close(fd);
    }
    if (owner.kind == owner_other_host)
        std::snprintf(text, static_cast<size_t>(size), "process %ld on host %s", owner.pid, owner.host);
    else if (owner.kind == owner_unknown)
        std::snprintf(text, static_cast<size_t>(size), "another program");
    else
        std::snprintf(text, static_cast<size_t>(size), "process %ld of this host", owner.pid);
}

bool lock_file_of(const char* file_name, held_lock* lock)
{
    if (std::strlen(file_name) > static_cast<size_t>(lock_name_max)) {
        std::fprintf(stderr, "Cannot open %.250s: Name too long.\n", file_name);
        std::fflush(stderr);
        return false;
    }
    char lock_name[lock_name_max + 5];
    std::snprintf(lock_name, sizeof lock_name, "%.250s.lck", file_name);

    const auto start = std::chrono::steady_clock::now();
    auto next_reminder = start + reminder_interval;
    int wait_ms = 0;
    while (try_lock_file(lock_name, lock) == lock_busy) {
        const auto now = std::chrono::steady_clock::now();
        if (g_quitting != 0 && now - start >= stop_grace) {
            std::fprintf(stderr, "Stopped waiting for the lock on %.250s\n", file_name);
            std::fflush(stderr);
            return false;
        }
        if (wait_ms == 0) {
            std::fprintf(stderr, "%.250s is locked, waiting ...\n", file_name);
            std::fflush(stderr);
        } else if (now >= next_reminder) {
            char owner[host_name_max + 64];
            describe_lock_owner(lock_name, owner, sizeof owner);
            std::fprintf(stderr, "Still waiting for %s, held by %s; delete it only if that owner is gone.\n",
                         lock_name, owner);
            std::fflush(stderr);
            next_reminder += reminder_interval;
        }
        // Polls with a growing sleep, capped at one second.
        if (wait_ms < 1000) ++wait_ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    if (wait_ms > 0) {
        std::printf("Locked %.250s\n", file_name);
        std::fflush(stdout);
    }
    return true;
}

void unlock_file(held_lock* lock)
{
    // A lock file that was never created is left alone: a file of that name may be another
    // process's lock.
    if (lock->descriptor < 0) return;
    if (close(lock->descriptor) != 0) std::perror("Failed to close lockfile");
    if (unlink(lock->name) != 0) std::perror("Failed to delete lockfile");
    lock->descriptor = -1;
}

FILE* open_locked(const char* name, const char* mode)
{
    if (g_lock_count >= static_cast<unsigned>(lock_table_size)) {
        std::fprintf(stderr, "Cannot open %.250s: Too many locked files.\n", name);
        std::fflush(stderr);
        return nullptr;
    }
    lock_entry& entry = g_lock_table[g_lock_count];
    if (!lock_file_of(name, &entry.lock)) return nullptr;
    entry.file = std::fopen(name, mode);
    if (!entry.file) {
        std::fprintf(stderr, "Cannot open %.250s: %s\n", name, std::strerror(errno));
        std::fflush(stderr);
        unlock_file(&entry.lock);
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
        unlock_file(&g_lock_table[i].lock);
        for (unsigned j = i + 1; j < g_lock_count; ++j) g_lock_table[j - 1] = g_lock_table[j];
        --g_lock_count;
        return result;
    }
    std::fprintf(stderr, "File was not locked!\n");
    std::fflush(stderr);
    return std::fclose(file);
}
