// Loaded into the program with LD_PRELOAD: counts the file calls the program makes on
// chosen paths and, at one of them, kills the process or fails the call, so that a test can
// stop or break the program at every step of its file handling. glibc's stdio reaches the
// system through internal entry points, so the calls are taken where the program makes
// them: the stdio functions for FILE streams, the system calls for descriptors.
//
// Environment (fault_injection.h builds it):
//   TORVEL_FAULT_PATH    comma-separated parts of path names; a call counts when a path it
//                        names (or the path its descriptor or stream was opened with)
//                        contains one of them. Unset or empty: every path.
//   TORVEL_FAULT_CALL    N: the action hits the N-th counted call (1-based); unset: none.
//   TORVEL_FAULT_ACTION  kill-before: SIGKILL just before call N is made;
//                        kill-after:  SIGKILL just after it returned;
//                        fail:        call N is not made and fails with TORVEL_FAULT_ERROR.
//   TORVEL_FAULT_ERROR   the error of "fail": ENOSPC (default), EIO, EACCES, EPERM, EDQUOT,
//                        EFBIG, EROFS or a number.
//   TORVEL_FAULT_TRACE   a file that gets one line "<N> <call> <path>" per counted call,
//                        written before the call is made (so a kill leaves it complete).
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum fault_action { action_none, action_kill_before, action_kill_after, action_fail };

struct fault_settings {
    bool read;
    const char* paths;   // nullptr or "": every path
    long call;
    fault_action action;
    int error;
    const char* trace;
};

fault_settings g_faults;
long g_counted = 0;

// Paths of the descriptors the program opened on counted paths (streams by their
// descriptor); the rest are not watched.
constexpr int watched_max = 4096;
char* g_watched[watched_max];

template <typename function>
function next_definition(const char* name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

using open_function = int (*)(const char*, int, ...);
using write_function = ssize_t (*)(int, const void*, size_t);
using close_function = int (*)(int);

open_function real_open() { static auto f = next_definition<open_function>("open"); return f; }
write_function real_write() { static auto f = next_definition<write_function>("write"); return f; }
close_function real_close() { static auto f = next_definition<close_function>("close"); return f; }

struct error_name {
    const char* name;
    int number;
};
const error_name error_names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EACCES", EACCES}, {"EPERM", EPERM},
                                  {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"EROFS", EROFS}};

int error_of(const char* text)
{
    if (!text || !*text) return ENOSPC;
    for (const error_name& e : error_names)
        if (std::strcmp(text, e.name) == 0) return e.number;
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

const fault_settings& faults()
{
    if (!g_faults.read) {
        g_faults.paths = std::getenv("TORVEL_FAULT_PATH");
        const char* call = std::getenv("TORVEL_FAULT_CALL");
        g_faults.call = call ? std::strtol(call, nullptr, 10) : 0;
        const char* action = std::getenv("TORVEL_FAULT_ACTION");
        g_faults.action = !action                                  ? action_none
                          : std::strcmp(action, "kill-before") == 0 ? action_kill_before
                          : std::strcmp(action, "kill-after") == 0  ? action_kill_after
                          : std::strcmp(action, "fail") == 0        ? action_fail
                                                                    : action_none;
        g_faults.error = error_of(std::getenv("TORVEL_FAULT_ERROR"));
        g_faults.trace = std::getenv("TORVEL_FAULT_TRACE");
        g_faults.read = true;
    }
    return g_faults;
}

bool path_counts(const char* path)
{
    const char* parts = faults().paths;
    if (!parts || !*parts) return true;
    if (!path) return false;
    for (const char* part = parts; *part;) {
        const char* end = std::strchr(part, ',');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length > 0) {
            for (const char* at = path; *at; ++at)
                if (std::strncmp(at, part, length) == 0) return true;
        }
        if (!end) break;
        part = end + 1;
    }
    return false;
}

const char* watched_path(int fd) { return fd >= 0 && fd < watched_max ? g_watched[fd] : nullptr; }

void watch(int fd, const char* path)
{
    if (fd < 0 || fd >= watched_max) return;
    std::free(g_watched[fd]);
    g_watched[fd] = path && path_counts(path) ? strdup(path) : nullptr;
}

void unwatch(int fd) { watch(fd, nullptr); }

void trace(long number, const char* call, const char* path, const char* second)
{
    const char* name = faults().trace;
    if (!name || !*name) return;
    int fd = real_open()(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[8192];
    int length = std::snprintf(line, sizeof line, "%ld %s %s%s%s\n", number, call, path, second ? " " : "",
                               second ? second : "");
    if (length > 0) {
        ssize_t written = real_write()(fd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
        (void)written;
    }
    real_close()(fd);
}

// What happens to one call: before it is made, counted calls are traced and may end the
// process or be refused.
struct call_plan {
    bool counted;
    bool fail;
    bool kill_after;
};

call_plan before_call(const char* call, const char* path, const char* second = nullptr)
{
    call_plan plan{false, false, false};
    if (!path || (!path_counts(path) && !(second && path_counts(second)))) return plan;
    plan.counted = true;
    const long number = __atomic_add_fetch(&g_counted, 1, __ATOMIC_SEQ_CST);
    trace(number, call, path, second);
    if (number != faults().call) return plan;
    if (faults().action == action_kill_before) raise(SIGKILL);
    plan.fail = faults().action == action_fail;
    plan.kill_after = faults().action == action_kill_after;
    return plan;
}

void after_call(const call_plan& plan)
{
    if (plan.kill_after) raise(SIGKILL);
}

// A refused stream call leaves the stream in error, as a failed write would.
void mark_stream_error(FILE* stream)
{
    if (stream) stream->_flags |= _IO_ERR_SEEN;
}

const char* stream_path(FILE* stream) { return stream ? watched_path(fileno(stream)) : nullptr; }

FILE* open_stream(const char* symbol, const char* path, const char* mode)
{
    using function = FILE* (*)(const char*, const char*);
    function real = next_definition<function>(symbol);
    const call_plan plan = before_call(symbol, path);
    if (plan.fail) {
        errno = faults().error;
        return nullptr;
    }
    FILE* stream = real(path, mode);
    const int saved = errno;
    if (stream) watch(fileno(stream), path);
    errno = saved;
    after_call(plan);
    return stream;
}

int open_descriptor(const char* symbol, const char* path, int flags, mode_t mode)
{
    open_function real = next_definition<open_function>(symbol);
    const call_plan plan = before_call(symbol, path);
    if (plan.fail) {
        errno = faults().error;
        return -1;
    }
    const int fd = real(path, flags, mode);
    const int saved = errno;
    watch(fd, path);
    errno = saved;
    after_call(plan);
    return fd;
}

// A call of the system's kind (-1 and errno on failure) through `real`, counted on its
// path: when the plan fails it, it is not made.
template <typename Real, typename... Args>
auto planned_call(const char* call, const char* path, const char* second, Real real, Args... args)
    -> decltype(real(args...))
{
    const call_plan plan = before_call(call, path, second);
    if (plan.fail) {
        errno = faults().error;
        return -1;
    }
    const auto result = real(args...);
    after_call(plan);
    return result;
}

} // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) { return open_stream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return open_stream("fopen64", path, mode); }

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_descriptor("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_descriptor("open64", path, flags, mode);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    static auto real = next_definition<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    const call_plan plan = before_call("fwrite", stream_path(stream));
    if (plan.fail) {
        mark_stream_error(stream);
        errno = faults().error;
        return 0;
    }
    const size_t written = real(data, size, count, stream);
    after_call(plan);
    return written;
}

size_t fread(void* data, size_t size, size_t count, FILE* stream)
{
    static auto real = next_definition<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    const call_plan plan = before_call("fread", stream_path(stream));
    if (plan.fail) {
        mark_stream_error(stream);
        errno = faults().error;
        return 0;
    }
    const size_t got = real(data, size, count, stream);
    after_call(plan);
    return got;
}

int fputs(const char* text, FILE* stream)
{
    static auto real = next_definition<int (*)(const char*, FILE*)>("fputs");
    const call_plan plan = before_call("fputs", stream_path(stream));
    if (plan.fail) {
        mark_stream_error(stream);
        errno = faults().error;
        return EOF;
    }
    const int result = real(text, stream);
    after_call(plan);
    return result;
}

int fflush(FILE* stream)
{
    static auto real = next_definition<int (*)(FILE*)>("fflush");
    const call_plan plan = before_call("fflush", stream_path(stream));
    if (plan.fail) {
        mark_stream_error(stream);
        errno = faults().error;
        return EOF;
    }
    const int result = real(stream);
    after_call(plan);
    return result;
}

int fclose(FILE* stream)
{
    static auto real = next_definition<int (*)(FILE*)>("fclose");
    const call_plan plan = before_call("fclose", stream_path(stream));
    if (plan.fail) {
        errno = faults().error;
        return EOF;
    }
    if (stream) unwatch(fileno(stream));
    const int result = real(stream);
    after_call(plan);
    return result;
}

ssize_t write(int fd, const void* data, size_t size)
{
    return planned_call("write", watched_path(fd), nullptr, real_write(), fd, data, size);
}

int close(int fd)
{
    const call_plan plan = before_call("close", watched_path(fd));
    if (plan.fail) {
        errno = faults().error;
        return -1;
    }
    unwatch(fd);
    const int result = real_close()(fd);
    after_call(plan);
    return result;
}

int fsync(int fd)
{
    static auto real = next_definition<int (*)(int)>("fsync");
    return planned_call("fsync", watched_path(fd), nullptr, real, fd);
}

int ftruncate(int fd, off_t length)
{
    static auto real = next_definition<int (*)(int, off_t)>("ftruncate");
    return planned_call("ftruncate", watched_path(fd), nullptr, real, fd, length);
}

int unlink(const char* path)
{
    static auto real = next_definition<int (*)(const char*)>("unlink");
    return planned_call("unlink", path, nullptr, real, path);
}

int remove(const char* path)
{
    static auto real = next_definition<int (*)(const char*)>("remove");
    return planned_call("remove", path, nullptr, real, path);
}

int rename(const char* from, const char* to)
{
    static auto real = next_definition<int (*)(const char*, const char*)>("rename");
    return planned_call("rename", from, to, real, from, to);
}

int link(const char* from, const char* to)
{
    static auto real = next_definition<int (*)(const char*, const char*)>("link");
    return planned_call("link", from, to, real, from, to);
}

} // extern "C"
