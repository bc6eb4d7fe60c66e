#include "workfile/durable_append.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "workfile/file_lock.h"

namespace {

bool ends_inside_a_line(const char* file, off_t size)
{
    if (size == 0) return false;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char last = '\n';
    const bool read_last = pread(fd, &last, 1, size - 1) == 1;
    close(fd);
    return read_last && last != '\n';
}

} // namespace

int append_line_durably(const char* file, const char* line)
{
    FILE* out = open_locked(file, "a");
    if (!out) return -1;
    // Unbuffered: the write call itself hands every byte to the system, so a failed write
    // leaves nothing behind for the close to write later, after the cut below.
    std::setvbuf(out, nullptr, _IONBF, 0);
    struct stat status;
    const bool regular_file = fstat(fileno(out), &status) == 0 && S_ISREG(status.st_mode);

    // A last line without its end (cut by a crash, or written by another program) would
    // run into this one; it gets its line end first.
    const std::string text = (regular_file && ends_inside_a_line(file, status.st_size) ? "\n" : "") +
                             std::string(line) + "\n";
    const char* failed = nullptr;
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        failed = "write";
        error = errno;
    } else if (regular_file && fsync(fileno(out)) != 0) {
        // Pipes and devices cannot be synced; only a regular file is asked to.
        failed = "sync";
        error = errno;
    }
    // A partial line would run into the next one; readers must never see it. The line is
    // reported as not recorded below whether or not the cut works.
    if (failed && regular_file) {
        int cut = ftruncate(fileno(out), status.st_size);
        (void)cut;
    }
    if (close_locked(out) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed) return 0;
    std::fprintf(stderr, "Cannot %s %.250s: %s\n", failed, file, std::strerror(error));
    std::fflush(stderr);
    return -1;
}
