#include "workfile/file_lock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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

// When the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat); 0
// when it cannot be read. A process id is given out again after its process ends, but
// never to a process with the same start time.
unsigned long long process_start_time(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%ld/stat", static_cast<long>(pid));
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = 0;
    // The command name (field 2) is in parentheses and may hold spaces and parentheses
    // itself; the fields after the last ')' start with field 3.
    const char* at = std::strrchr(text, ')');
    if (!at) return 0;
    for (int field = 2; field < 22 && at; ++field) at = std::strchr(at + 1, ' ');
    return at ? std::strtoull(at + 1, nullptr, 10) : 0;
}

// Read again in a forked child, which has an id and a start time of its own.
unsigned long long own_start_time()
{
    static pid_t known_pid = 0;
    static unsigned long long start = 0;
    if (known_pid != getpid()) {
        known_pid = getpid();
        start = process_start_time(known_pid);
    }
    return start;
}

enum owner_kind { owner_unknown, owner_other_host, owner_alive, owner_dead };

struct lock_owner {
    owner_kind kind;
    long pid;
    char host[host_name_max + 1];
};

// Whether the process that wrote an owner line still runs. A start time of 0 (an owner
// line of an older version, or no /proc) leaves only the test for the id.
bool owner_running(pid_t pid, unsigned long long start)
{
    // Our own id in a lock we do not hold: the process that left it ended and the id was
    // given out again (as in a restarted container, where ids start over).
    if (pid == getpid()) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    if (start == 0) return true;
    const unsigned long long now = process_start_time(pid);
    return now == 0 || now == start;
}

// The owner a lock file names, as this program writes it: "<pid> <host> <start time>\n",
// or "<pid> <host>\n" from older versions. An empty file or any other content belongs to
// another program.
lock_owner read_owner(int fd)
{
    lock_owner owner{owner_unknown, 0, ""};
    char text[host_name_max + 64];
    ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) return owner;
    text[length] = 0;
    int used = 0;
    if (std::sscanf(text, "%ld %255s%n", &owner.pid, owner.host, &used) != 2 || owner.pid <= 0 ||
        owner.pid > INT_MAX)
        return owner;
    unsigned long long start = 0;
    const char* rest = text + used;
    if (*rest == ' ') {
        char* end = nullptr;
        start = std::strtoull(rest + 1, &end, 10);
        if (end == rest + 1 || start == 0) return owner;
        rest = end;
    }
    if (std::strcmp(rest, "\n") != 0) return owner;
    if (std::strcmp(owner.host, this_host()) != 0) {
        owner.kind = owner_other_host;
        return owner;
    }
    owner.kind = owner_running(static_cast<pid_t>(owner.pid), start) ? owner_alive : owner_dead;
    return owner;
}

int owner_text(char* text, size_t size)
{
    const unsigned long long start = own_start_time();
    if (start == 0) return std::snprintf(text, size, "%ld %s\n", static_cast<long>(getpid()), this_host());
    return std::snprintf(text, size, "%ld %s %llu\n", static_cast<long>(getpid()), this_host(), start);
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

// A lock is first written whole under this name beside it and then linked to the lock's
// name, so that a lock file never exists without its owner line.
constexpr char temporary_prefix[] = "torvel-lock-";
constexpr char temporary_suffix[] = ".tmp";
// A temporary lives for microseconds; one older than this, of a process that no longer
// runs, was left by a kill. The age keeps a process of another process-id namespace that
// shares the folder from losing its temporary between creation and link.
constexpr time_t stray_age_seconds = 60;

// The folder part of a path with its final '/', or "" for the current folder.
std::string folder_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

void remove_stray_temporaries(const std::string& folder)
{
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        const size_t prefix = sizeof temporary_prefix - 1;
        if (std::strncmp(entry->d_name, temporary_prefix, prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefix, &end, 10);
        if (end == entry->d_name + prefix || std::strcmp(end, temporary_suffix) != 0 || pid <= 0 || pid > INT_MAX ||
            pid == getpid())
            continue;
        const std::string name = folder + entry->d_name;
        struct stat status;
        if (lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || now - status.st_mtime < stray_age_seconds)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlink(name.c_str());
    }
    closedir(listing);
}

// A temporary file holding this process's owner line, open for writing; -1 after perror.
int write_temporary(const std::string& temporary)
{
    // A temporary of this name left by a killed process with our id may still be linked to
    // its lock: writing into it would empty that lock for a moment. A new file each time.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("Cannot open lockfile");
        return -1;
    }
    char text[host_name_max + 64];
    const int length = owner_text(text, sizeof text);
    // Synced, so that a lock found after a crash of the machine still names its owner.
    if (write(fd, text, static_cast<size_t>(length)) != length || fsync(fd) != 0) {
        std::perror("Cannot write lockfile");
        close(fd);
        unlink(temporary.c_str());
        return -1;
    }
    return fd;
}

// File systems without hard links (FAT, some network shares) refuse link() with these.
bool links_unsupported(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

// Exclusive creation, where no link can be made: the lock is empty until the owner line
// is written, and a kill in between leaves a lock that is waited for like another
// program's.
int create_exclusively(const char* lock_name)
{
    int fd = open(lock_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char text[host_name_max + 64];
    const int length = owner_text(text, sizeof text);
    ssize_t written = write(fd, text, static_cast<size_t>(length));
    (void)written;
    return fd;
}

} // namespace

lock_attempt try_lock_file(const char* lock_name, held_lock* lock)
{
    std::snprintf(lock->name, sizeof lock->name, "%s", lock_name);
    lock->descriptor = -1;
    const std::string folder = folder_of(lock_name);
    remove_stray_temporaries(folder);
    const std::string temporary =
        folder + temporary_prefix + std::to_string(static_cast<long>(getpid())) + temporary_suffix;
    for (;;) {
        // A lock that cannot be made at all does not stop the caller: the file is used
        // without one, after the message.
        const int fd = write_temporary(temporary);
        if (fd < 0) return lock_taken;
        // link() fails when the name exists: the test-and-set, with the owner line in place.
        const bool linked = link(temporary.c_str(), lock_name) == 0;
        int error = linked ? 0 : errno;
        unlink(temporary.c_str());
        if (linked) {
            lock->descriptor = fd;
            return lock_taken;
        }
        close(fd);
        if (links_unsupported(error)) {
            lock->descriptor = create_exclusively(lock_name);
            if (lock->descriptor >= 0) return lock_taken;
            error = errno;
        }
        if (error != EEXIST) {
            errno = error;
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
